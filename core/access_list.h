#pragma once
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <functional>

#include "common/registry_store.h"
#include "core/daemon_state.h"
#include "core/scrambler.h"

namespace brv {

class LogWriter;

// The registry values the Configuration Manager writes, scrambled.
inline const QString kAccessListValue = QStringLiteral("AccessList");
inline const QString kDefaultAccessValue = QStringLiteral("DefaultAccess");

// The address text the access list compares: dotted IPv4 ("192.168.0.25"),
// also for an IPv4 address carried in IPv6 form; any other address in Qt's
// own text form.
QString AccessAddressText(const QHostAddress &address);

// Whether one access-list entry names the address: the entry is the address
// itself or its first parts, cut at a dot ("192.168." and "192.168" both name
// 192.168.0.25; "192.168.0.2" does not). An empty entry names nothing.
bool PrefixNamesAddress(const QString &prefix, const QString &dottedAddress);

// What the operator's access-list tool did: a line for standard output when
// ok, else one line saying why nothing was written.
struct AccessListWriteResult {
    bool ok = false;
    bool keyMade = false;
    QString text;
};

// Writes the access list as the Configuration Manager would: the prefixes
// and the default rule bound to this computer's name, scrambled with the
// installation's key, in one save of the store, which makes a key first
// where there is none. Every file is reached as the store reaches its own
// (its lock, its safe open, its atomic replace, the owner kept), so root
// may run it on an operator's store.
AccessListWriteResult WriteAccessList(RegistryStore &store, bool grant, const QString &list,
                                      const QString &computerName);

// Who may talk to the daemon's UDP links: a default rule, grant or deny, and
// address prefixes that are the exceptions to it. Both links ask the same
// object; the configuration load re-reads it.
class AccessList {
public:
    // log may be null (no notes then). The state tells whether logging is on
    // yet: a note found during the first load waits until it can be written.
    AccessList(RegistryStore store, const Scrambler &scrambler, const DaemonState &state, LogWriter *log);

    // Rebuilds the list from the registry. Never throws. A list that cannot
    // be read (no usable key, a value that is not scrambled text) refuses
    // every sender rather than fall back to the default, and says why once.
    void LoadAccessList();

    // The rule for one sender. Before the first load, everyone is refused.
    bool AccessAllowed(const QString &dottedAddress);
    bool AccessAllowed(const QHostAddress &address) { return AccessAllowed(AccessAddressText(address)); }

    bool Loaded() const { return loaded_; }
    const QStringList &AccessPrefixes() const { return prefixes_; }
    int AccessPrefixCount() const { return static_cast<int>(prefixes_.size()); }
    // "GRANT" or "DENY".
    const QString &DefaultAccessMode() const { return defaultMode_; }
    // True while the stored list could not be read and everyone is refused.
    bool RefusingAll() const { return refuseAll_; }

    // Writes a note that had to wait for logging to be switched on (the
    // first load runs before that); the first access test does it anyway.
    void ReportPendingNote() { flushNote(); }

    // The computer's name as the default rule needs it; tests set their own.
    void SetComputerNameSource(std::function<QString()> source) { computerName_ = std::move(source); }

private:
    void note(const QString &text);
    void flushNote();

    RegistryStore store_;
    const Scrambler &scrambler_;
    const DaemonState &state_;
    LogWriter *log_;
    std::function<QString()> computerName_;

    bool loaded_ = false;
    bool refuseAll_ = false;
    QStringList prefixes_;
    QString defaultMode_ = QStringLiteral("DENY");
    // A problem is told once; it is told again only after it went away.
    QString lastNote_;
    QString pendingNote_;
};

} // namespace brv
