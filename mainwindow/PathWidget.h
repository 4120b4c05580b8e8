#pragma once

#include "NavigationTypes.h"

#include <QString>
#include <QVariant>
#include <QWidget>

class NavigationHost;
class PathGroup;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class SPushButton;
class SortMenu;

// The bar above the file views. Folder areas show their location as crumbs; the media and
// document categories show a filter row instead: the backup client, the time line or music
// grouping, the document type. At its right end are the sort menu and the view-mode switch.
class PathWidget : public QWidget
{
    Q_OBJECT
public:
    PathWidget(NavigationHost *host, QWidget *parent = nullptr);

    void refreshCrumbs();
    void switchPathEditor();
    // "all" for the all-clients entry of a loaded list; empty before the first load.
    QString getCurrentUuid() const;
    QString getCurrentClientType() const;
    void resetMediaGrouping();
    void resetFilters();
    void applyDpiScale(double scale);
    NavigationHost *getMainWidget() const { return m_host; }
    // Answers to client lists asked for before this call are dropped (another box is shown).
    void dropPendingReplies();

    // The parts of the bar, for the window's wiring and for tests.
    PathGroup *pathGroup() const { return m_pathGroup; }
    SortMenu *sortMenu() const { return m_sortMenu; }
    QWidget *filterRow() const { return m_filterRow; }
    SPushButton *sortButton() const { return m_sortButton; }
    SPushButton *modeButton() const { return m_modeButton; }
    QComboBox *clientCombo() const { return m_clientCombo; }
    QLabel *comboTextLabel() const { return m_comboTextLabel; }
    QWidget *clientBox() const { return m_clientBox; }
    QWidget *timeAxisPage() const { return m_timeAxisPage; }
    QWidget *audioPage() const { return m_audioPage; }
    QWidget *docPage() const { return m_docPage; }
    QPushButton *timeAxisButton() const { return m_timeAxisButton; }
    QPushButton *allButton() const { return m_allButton; }
    QPushButton *singerButton() const { return m_singerButton; }
    QPushButton *albumButton() const { return m_albumButton; }
    QPushButton *audioAllButton() const { return m_audioAllButton; }
    QList<QPushButton *> docButtons() const;
    // Whether the details view's header may sort; the details view follows it.
    bool isHeaderSortable() const { return m_headerSortable; }

signals:
    void pathChanged(QString path, QString displayPath, WorkStation area, PathChangedReason reason);
    void showmodechange();
    void OnViewChangedSignal(char mode);
    // The details view's header becomes sortable or not.
    void headerSortableChanged(bool sortable);

public slots:
    void handlePathChanged(QString path, QString displayPath, WorkStation area, PathChangedReason reason);
    void fileTypeChanged(QString type);
    void onCheckUuid();
    void onModeChanged(int showMode);
    void onSortMenu();
    void onDocBtnChecked(bool checked);
    void OnTimeAxisBtnGroupSlot(QAbstractButton *button, bool checked);
    void onCheckUuidOver(QVariant list);
    void onCheckUuidError(int code, QString message);
    void OnComboBoxCurrentTextChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEvent *event) override;

private:
    void setupUi();
    void connectCombo();
    void disconnectCombo();
    void applyComboStyle();
    void setHeaderSortable(bool sortable);
    void setSortAndModeEnabled(bool enabled);
    QPushButton *makeFilterButton(const char *name, const QString &text, QWidget *page);

    NavigationHost *m_host;
    QWidget *m_filterRow = nullptr;
    PathGroup *m_pathGroup = nullptr;
    SPushButton *m_sortButton = nullptr;
    SPushButton *m_modeButton = nullptr;
    SortMenu *m_sortMenu = nullptr;
    QWidget *m_clientBox = nullptr;
    QComboBox *m_clientCombo = nullptr;
    QWidget *m_timeAxisPage = nullptr;
    QPushButton *m_timeAxisButton = nullptr;
    QPushButton *m_allButton = nullptr;
    QButtonGroup *m_timeAxisGroup = nullptr;
    QWidget *m_audioPage = nullptr;
    QPushButton *m_singerButton = nullptr;
    QPushButton *m_albumButton = nullptr;
    QPushButton *m_audioAllButton = nullptr;
    QButtonGroup *m_audioGroup = nullptr;
    QWidget *m_docPage = nullptr;
    QPushButton *m_docAllButton = nullptr;
    QPushButton *m_docButton = nullptr;
    QPushButton *m_xlsButton = nullptr;
    QPushButton *m_pptButton = nullptr;
    QPushButton *m_pdfButton = nullptr;
    QPushButton *m_txtButton = nullptr;
    QButtonGroup *m_docGroup = nullptr;
    QLabel *m_comboTextLabel = nullptr;
    QList<QPushButton *> m_filterButtons;
    QMetaObject::Connection m_comboIndexConnection;
    QMetaObject::Connection m_comboTextConnection;
    bool m_headerSortable = true;
    quint64 m_clientListRequest = 0;
};
