#pragma once
#include <QString>
#include <functional>

namespace brv {

enum class MessageIcon { None, Critical, Exclamation, Information, Question };
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };

// Every message box of both programs goes through here. Headless (offscreen
// platform or no display) it writes "TITLE: text" to standard error and
// gives the default answer; a program with a screen installs a presenter
// that shows a real box. Nothing here may block a headless run.
class MessageBoxes {
public:
    using Presenter = std::function<MessageAnswer(const QString &title, const QString &text,
                                                  MessageIcon, MessageButtons, MessageAnswer defaultAnswer)>;

    static MessageAnswer Show(const QString &title, const QString &text,
                              MessageIcon icon = MessageIcon::None,
                              MessageButtons buttons = MessageButtons::Ok,
                              MessageAnswer defaultAnswer = MessageAnswer::Ok);

    // The headless form of a box whatever the screen: one "TITLE: text" line
    // on standard error, for what must reach the operator when there is no
    // log yet and a box would hold up an unattended start.
    static void PrintLine(const QString &title, const QString &text);

    // Replaces the presenter; an empty function restores the headless one.
    static void SetPresenter(Presenter p);
    // True when there is no screen to show a box on.
    static bool Headless();
};

} // namespace brv
