#pragma once

#include "NavigationTypes.h"

#include <QList>
#include <QStackedWidget>

class NavigationHost;
class PathLayout;
class PPushButton;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QScrollBar;

// The crumbs of the current location. Each crumb carries the device-path segment it stands for
// as its object name and the name the user sees as its text; a click rebuilds both paths of its
// level and asks the window to go there.
class PathGroup : public QStackedWidget
{
    Q_OBJECT
public:
    static constexpr int kWheelStep = 30;

    PathGroup(NavigationHost *host, QWidget *parent = nullptr);
    ~PathGroup() override;

    // Rebuilds the crumbs from the host's location, then shows the deepest ones.
    void refresh();
    void switchPathEditor();
    void applyDpiScale(double scale);

    const QList<PPushButton *> &crumbs() const { return m_crumbs; }
    QScrollBar *crumbScrollBar() const { return m_crumbScrollBar; }
    QScrollArea *crumbScrollArea() const { return m_crumbScrollArea; }

signals:
    void pathChanged(QString path, QString displayPath, WorkStation area, PathChangedReason reason);

public slots:
    void showPathButton();
    void showPathEditor();
    void onClick();
    void onReturn();
    void onBtnGotoEnd();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setupUi();
    // One crumb as the location asks for it: its device-path segment, its text, and whether it
    // is a level inside a PC's safebox.
    struct CrumbSpec {
        QString segment;
        QString text;
        bool pcSafebox;
    };
    void buildCrumbs(QList<CrumbSpec> *specs);
    void applyCrumbs(const QList<CrumbSpec> &specs);
    PPushButton *makeCrumb();

    NavigationHost *m_host;
    QWidget *m_crumbPage = nullptr;
    QWidget *m_editorPage = nullptr;
    QLineEdit *m_pathEditor = nullptr;
    PathLayout *m_crumbLayout = nullptr;
    QHBoxLayout *m_editorLayout = nullptr;
    QScrollBar *m_crumbScrollBar = nullptr;
    QScrollArea *m_crumbScrollArea = nullptr;
    // The crumbs shown, in order: the first ones of every crumb made so far; the others wait
    // hidden for a deeper location.
    QList<PPushButton *> m_crumbs;
    QList<PPushButton *> m_allCrumbs;
    // The location the crumbs show.
    QString m_builtFor;
    double m_scale = 1.0;
};
