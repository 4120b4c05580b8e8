#pragma once

#include <QFileDialog>
#include <QPointer>

// The file dialog of the client's file actions (upload, download target, backup folder), in the
// client's own look at the current scale: dark body, light captions, list and header in one
// colour scheme, buttons as wide as their texts, the detail columns wide enough for sizes and
// types.
//
// Style sheets cascade from parent to child, so a dialog made the child of a window would take
// that window's rules (label colours meant for dark panels, squeezed buttons). The dialog is
// therefore a window of its own, modal for the whole client and kept above and centred over the
// window it was opened for (the owner).
class ClientFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    ClientFileDialog(QWidget *owner, const QString &caption);

    QWidget *owner() const { return m_owner; }
    // The style sheet of the dialog at a DPI scale.
    static QString styleSheetFor(double scale);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchCompletion();
    void applyScale(double scale);
    void fitDetailColumns();

    QPointer<QWidget> m_owner;
    // The list of path completions under the file name field, while it is open.
    QPointer<QWidget> m_completions;
};
