#pragma once
// The monitor's settings in its registry key, and the host history in the
// key's "History" subkey.
#include <QString>

namespace brv {

class RegistryStore;
class frmLogwindow;
class frmMessage;
class frmMenus;
struct MonitorState;

class MonitorSettings {
public:
    // messageBar and menus may be null in a test that does not look at them.
    MonitorSettings(MonitorState &state, RegistryStore &registry, frmLogwindow &window, frmMessage *messageBar,
                    frmMenus *menus);

    // Layout, buffer size and message-bar state; says so in a message box.
    void SaveSettings();
    // Everything stored; a value that cannot be read leaves its setting.
    void LoadSettings();
    void SaveHostHistory();
    void LoadHostHistory();
    // The message bar's place and topmost state from the registry, as the
    // bar takes them when it is created.
    void ApplyMessageBarLayout();

    // A host entering the history at a connect: nothing when slots 0..9
    // hold it already (ignoring case), else it goes into slot 0 and the
    // others move one older. The host box's list is rebuilt either way
    // only when the history changed.
    void AddHostToHistory(const QString &host);
    // The host box's list from slots 0..9, first entry selected.
    void FillHostList();
    // "Clear Host History": slots 0..9 and the host box's list emptied; the
    // registry keeps its values until the program ends.
    void ClearHostHistory();

    // The setup dialog's writes: the text as given.
    void WriteSetting(const QString &name, const QString &value);
    RegistryStore &registry() { return registry_; }

    // The rules the reader applies, one value at a time.
    static int ReadBufferSizeSetting(const QString &text, int current);
    static int ReadColumnWidthSetting(const QString &text);
    // Empty, not a whole number or outside 1..32767: nothing.
    static bool ReadPortSetting(const QString &text, int &port);
    static bool ReadAutoConnectSetting(const QString &text, bool &value);

private:
    QString read(const QString &name) const;

    MonitorState &state_;
    RegistryStore &registry_;
    frmLogwindow &window_;
    frmMessage *bar_;
    frmMenus *menus_;
};

} // namespace brv
