#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// Answers modal dialogs from tests. A test arms an action before the code under test calls
// exec(); once a modal widget is active (and its event loop runs) the action gets it.
//
//   ModalDialogDriver::clickWhenModal("1");                 // SMessageBox: second button
//   int result = SMessageBox::showMessage(...);
//
// Buttons are found by object name among the dialog's descendants (SMessageBox names its answers
// "0", "1", "2"; EditorBox its confirm button "confirm").
class ModalDialogDriver
{
public:
    using Action = std::function<void(QWidget* modal)>;

    // Runs action on the next modal widget that becomes active within timeoutMs. The action is
    // queued once the dialog is shown, so it runs inside the dialog's own event loop. Returns at once.
    static void whenModal(Action action, int timeoutMs = 5000);

    // Clicks, with a real mouse press and release, the visible button named objectName of the next
    // modal widget. A missing button fails the running test and closes the dialog so it cannot hang.
    static void clickWhenModal(const QString& objectName, int timeoutMs = 5000);

    // Sends a key press and release to the next modal widget (its focus widget, else itself).
    static void pressKeyWhenModal(Qt::Key key, int timeoutMs = 5000);

    // Drops every armed action that has not run yet. A test that armed one for a dialog that never
    // came calls this in its cleanup, so the action cannot answer the next test's dialog.
    static void cancelPending();

    // Processes events until a modal widget is active; nullptr after timeoutMs.
    static QWidget* waitForModal(int timeoutMs = 5000);

    // Clicks the visible button named objectName inside root; false when there is none.
    static bool clickButton(QWidget* root, const QString& objectName);
};
