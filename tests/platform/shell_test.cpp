#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include "common/wait_dispatch.h"
#include "platform/shell.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

// PATH holding only a folder of the sandbox, with or without a stand-in
// xdg-open that appends its argument count and arguments to a record file.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = qgetenv("PATH");
        bin_ = box_.file(QStringLiteral("bin"));
        QDir().mkpath(bin_);
        record_ = box_.file(QStringLiteral("record"));
        qputenv("PATH", QFile::encodeName(bin_));
    }
    void TearDown() override { qputenv("PATH", oldPath_); }

    void installOpener() {
        const QString script = box_.write(
            QStringLiteral("bin/xdg-open"),
            QByteArray("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '") + QFile::encodeName(record_) + "'\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner);
    }
    // The opener runs detached: wait (dispatching) until it has written.
    QStringList recorded(int lines) {
        for (int i = 0; i < 100 && test::readLines(record_).size() < lines; ++i) WaitTenths(1);
        return test::readLines(record_);
    }

    Sandbox box_;
    QByteArray oldPath_;
    QString bin_, record_;
};

} // namespace

TEST_F(ShellTest, NoBrowserMeansNothingIsOpened) {
    EXPECT_FALSE(FindDefaultBrowser());
    ShellOpen(QStringLiteral("https://example.com/"));
    OpenFolder(box_.path());
    EXPECT_FALSE(QFile::exists(record_));
    // No probe file is written anywhere.
    EXPECT_EQ(QDir(box_.path()).entryList(QDir::Files), QStringList());
}

TEST_F(ShellTest, TargetIsHandedOverAsOneArgument) {
    installOpener();
    ASSERT_TRUE(FindDefaultBrowser());
    ShellOpen(QStringLiteral("https://example.com/a b?x=1;touch /tmp/x"));
    const QStringList r = recorded(2);
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[0], QStringLiteral("1"));
    EXPECT_EQ(QUrl(r[1]).toString(), QStringLiteral("https://example.com/a b?x=1;touch /tmp/x"));
}

TEST_F(ShellTest, OpenFolderOpensOnlyWhatExists) {
    installOpener();
    const QString folder = box_.file(QStringLiteral("my folder;$(x)"));
    QDir().mkpath(folder);
    OpenFolder(box_.file(QStringLiteral("missing")));
    OpenFolder(folder);
    const QStringList r = recorded(2);
    WaitTenths(2); // room for a wrongly started second opener to show up
    ASSERT_EQ(test::readLines(record_), r);
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[0], QStringLiteral("1"));
    EXPECT_EQ(QUrl(r[1]).toLocalFile(), folder);
}

TEST(ShellTarget, WebAddressesStayLocalPathsBecomeFileUrls) {
    EXPECT_EQ(TargetUrl(QStringLiteral("https://example.com/x")), QUrl(QStringLiteral("https://example.com/x")));
    EXPECT_EQ(TargetUrl(QStringLiteral("/srv/doc.htm")), QUrl::fromLocalFile(QStringLiteral("/srv/doc.htm")));
}
