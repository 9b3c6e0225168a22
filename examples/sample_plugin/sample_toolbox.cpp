/*
 * Execute runs one of two commands against 15 local and 15 global slots, and the result is read
 * back through Error, Message, LocalVar and GlobalVar. The error flag, slots and messages build up
 * across calls until Init clears them, so an earlier failure still shows after a later success. A
 * failing command changes no slot.
 */
#include "sample_toolbox.h"

#include <QFileInfo>

namespace sample {
namespace {

// Execute picks the command by position in this list, so the order must match its branches.
const QStringList kModules{QStringLiteral("FileLength"), QStringLiteral("SetVariable")};

// "1".."15" as a slot 0..14; -1 for anything else.
int slotOf(const QString &text) {
    bool ok = false;
    // Surrounding spaces are dropped, so " 3 " gives slot 2; empty text leaves ok false.
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 1 && n <= 15 ? n - 1 : -1;
}

} // namespace

void SampleToolbox::Init() {
    error_ = false;
    local_ = {};
    global_ = {};
    messages_.clear();
}

int SampleToolbox::ModuleCount() { return int(kModules.size()); }

brv::ToolboxModuleInfo SampleToolbox::ModuleInfo(int index) {
    // Modules count from 1, unlike the slots and messages, which count from 0.
    if (index < 1 || index > kModules.size()) return {};
    return {kModules.at(index - 1)};
}

void SampleToolbox::say(const QString &text, int type) { messages_.append({text, type, QString()}); }

void SampleToolbox::fail(const QString &text) {
    error_ = true;
    say(text, 2);
}

// Names match case-sensitively. The padding changes the caller's own list and lets the commands
// read at(1) to at(3) unchecked.
void SampleToolbox::Execute(QString &commandName, QStringList &args) {
    // The daemon hands over 32 elements; be forgiving with fewer anyway.
    while (args.size() < 32) args.append(QString());
    if (commandName == kModules.at(0)) {
        fileLength(args);
    } else if (commandName == kModules.at(1)) {
        setVariable(args);
    } else {
        fail(QStringLiteral("SAMPLE: Unknown command [") + commandName + QLatin1Char(']'));
    }
}

void SampleToolbox::fileLength(const QStringList &args) {
    const QString path = args.at(1);
    const int slot = args.at(2).isEmpty() ? 0 : slotOf(args.at(2));
    if (slot < 0) return fail(QStringLiteral("FILELENGTH: No variable LV") + args.at(2));
    const QFileInfo info(path);
    // A directory fails here too, since isFile() is false for it.
    if (path.isEmpty() || !info.isFile()) return fail(QStringLiteral("FILELENGTH: File [") + path + QStringLiteral("] not found!"));
    local_[slot] = {true, QString::number(info.size())};
    // Type 1 leaves error_ alone: an empty file still stores "0" and succeeds.
    if (info.size() == 0) say(QStringLiteral("FILELENGTH: File [") + path + QStringLiteral("] is empty"), 1);
    if (autoLog_) say(QStringLiteral("File [") + path + QStringLiteral("] has ") + QString::number(info.size()) + QStringLiteral(" bytes"), 0);
}

void SampleToolbox::setVariable(const QStringList &args) {
    // "gv" works like "GV", but spaces are kept, so " GV" fails.
    const QString scope = args.at(1).toUpper();
    const int slot = slotOf(args.at(2));
    if ((scope != QLatin1String("LV") && scope != QLatin1String("GV")) || slot < 0)
        return fail(QStringLiteral("SETVARIABLE: No variable ") + args.at(1) + args.at(2));
    (scope == QLatin1String("LV") ? local_ : global_)[slot] = {true, args.at(3)};
    if (autoLog_) say(QStringLiteral("Set ") + scope + QString::number(slot + 1) + QStringLiteral(" to [") + args.at(3) + QLatin1Char(']'), 0);
}

// LV3 is index 2; an index outside 0..14 gives a default variable.
brv::ToolboxVariable SampleToolbox::LocalVar(int index) {
    return index >= 0 && index < 15 ? local_[index] : brv::ToolboxVariable{};
}

brv::ToolboxVariable SampleToolbox::GlobalVar(int index) {
    return index >= 0 && index < 15 ? global_[index] : brv::ToolboxVariable{};
}

brv::ToolboxMessage SampleToolbox::Message(int index) {
    return index >= 0 && index < messages_.size() ? messages_.at(index) : brv::ToolboxMessage{};
}

} // namespace sample
