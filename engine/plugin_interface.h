#pragma once
// The plug-in ABI: what a plug-in library offers the daemon.
//
// A plug-in is a Qt plug-in library (*.so) in the "Plugins" folder beside the
// daemon's executable. Its root object implements ToolboxFactory; the daemon
// asks it for a fresh Toolbox for every discovery step and for every script
// line that names one of its commands, uses it in the order below and
// deletes it afterwards, so nothing of a Toolbox survives between lines.
//
// Discovery (once per program start):
//   Init(), ModuleCount(), ModuleInfo(1..ModuleCount()).Name
// A command line:
//   Init(), SetAutoLog(), Execute(commandName, args),
//   LocalVar(0..14), GlobalVar(0..14)   (Value taken where Use is true)
//   Error()                              (the line failed)
//   MessageCount(), Message(0..MessageCount()-1)  (logged in index order)
//
// The library file's name without ".so" is the plug-in's name; its commands
// are dispatched to "<name>.toolbox". Any member may throw: the daemon turns
// an exception into a failed script line, never into a crash. A plug-in that
// crashes the process outright cannot be guarded against; keep them simple.
//
// Build a plug-in against the same Qt and C++ runtime as the daemon (see
// examples/sample_plugin).
#include <QString>
#include <QStringList>
#include <QtPlugin>

namespace brv {

// Slot k of LocalVar/GlobalVar is the script variable LV(k + 1)/GV(k + 1).
struct ToolboxVariable {
    bool Use = false;   // true: the daemon copies Value into the slot
    QString Value;
};

struct ToolboxModuleInfo {
    QString Name;       // a command keyword (matched ignoring case)
};

struct ToolboxMessage {
    QString message;    // the log line's text
    int mType = 0;      // 0 information, 1 warning, 2 error (-32768..32767)
    QString Timestamp;  // empty: the moment the daemon logs it
};

class Toolbox {
public:
    virtual ~Toolbox() = default;

    virtual void Init() = 0;
    virtual int ModuleCount() = 0;
    // index 1..ModuleCount()
    virtual ToolboxModuleInfo ModuleInfo(int index) = 0;

    // True when the daemon logs its internal commands (AUTOLOGINTERNALCOMMANDS 1).
    virtual void SetAutoLog(bool on) = 0;
    // commandName: the name as ModuleInfo reported it. args: 32 elements,
    // the script line's expanded arguments in elements 1..30 (0 and 31 empty).
    virtual void Execute(QString &commandName, QStringList &args) = 0;

    // index 0..14
    virtual ToolboxVariable LocalVar(int index) = 0;
    virtual ToolboxVariable GlobalVar(int index) = 0;
    virtual bool Error() = 0;
    virtual int MessageCount() = 0;
    // index 0..MessageCount()-1
    virtual ToolboxMessage Message(int index) = 0;
};

class ToolboxFactory {
public:
    virtual ~ToolboxFactory() = default;
    // A new instance, owned by the caller (deleted through Toolbox's virtual
    // destructor, so inside the plug-in's own code).
    virtual Toolbox *CreateToolbox() = 0;
};

} // namespace brv

#define BrimvaleToolboxFactory_iid "org.brimvale.ToolboxFactory/1.0"
Q_DECLARE_INTERFACE(brv::ToolboxFactory, BrimvaleToolboxFactory_iid)
