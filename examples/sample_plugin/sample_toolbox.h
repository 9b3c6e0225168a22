#pragma once
// A sample plug-in with two commands:
//
//   FileLength <path> [<n>]
//       Puts the size in bytes of the file at <path> into LV<n> (LV1 when
//       <n> is empty). Logs the size (only when the daemon logs internal
//       commands), warns about an empty file, and fails when the file does
//       not exist.
//   SetVariable <LV|GV> <n> <value>
//       Puts <value> into LV<n> or GV<n> (n = 1..15); fails on anything else.
//
// Example script lines (a command and its arguments are separated by "]~["):
//   COMMAND=FileLength]~[<SCANPATHFILENAME>]~[3
//   COMMAND=SetVariable]~[GV]~[1]~[<FILENAME>
#include <QObject>
#include <array>

#include "engine/plugin_interface.h"

namespace sample {

class SampleToolbox : public brv::Toolbox {
public:
    void Init() override;
    int ModuleCount() override;
    brv::ToolboxModuleInfo ModuleInfo(int index) override;
    void SetAutoLog(bool on) override { autoLog_ = on; }
    void Execute(QString &commandName, QStringList &args) override;
    brv::ToolboxVariable LocalVar(int index) override;
    brv::ToolboxVariable GlobalVar(int index) override;
    bool Error() override { return error_; }
    int MessageCount() override { return int(messages_.size()); }
    brv::ToolboxMessage Message(int index) override;

private:
    void fileLength(const QStringList &args);
    void setVariable(const QStringList &args);
    void fail(const QString &text);
    void say(const QString &text, int type);

    bool autoLog_ = false;
    bool error_ = false;
    std::array<brv::ToolboxVariable, 15> local_{};
    std::array<brv::ToolboxVariable, 15> global_{};
    QList<brv::ToolboxMessage> messages_;
};

// The plug-in's root object: the daemon asks it for a fresh toolbox per use.
class SampleToolboxFactory : public QObject, public brv::ToolboxFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BrimvaleToolboxFactory_iid)
    Q_INTERFACES(brv::ToolboxFactory)

public:
    brv::Toolbox *CreateToolbox() override { return new SampleToolbox; }
};

} // namespace sample
