/*
 * Builds the backup settings window as a stack of four pages (0 start, 1 folder slots, 2 rules, 3
 * status) and moves the user through them. Most steps add or subtract one from the current index,
 * so the order in which the pages are built is part of the navigation. m_isEditing separates
 * changing an existing setup from the first setup: it alters button texts and where cancelling
 * leads. A picked folder passes BackupFolderRules before a slot shows it; confirming the rules
 * page writes g_config and then calls startBackup. Cancelling an edit reloads the slots from BakDB
 * and the rules from g_config.
 */
#include "BackupSetDialog.h"

#include "BackupControl.h"
#include "BackupFolderRules.h"
#include "BackupsPathWidget.h"
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakFileListThread.h"
#include "ClientFileDialog.h"
#include "ClientFolders.h"
#include "CommonUtils.h"
#include "DialogFrame.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "MyRelaySingleton.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "TessaroSettings.h"
#include "TitleBar.h"
#include "WorkerThreadHolder.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kFont = QStringLiteral("微软雅黑");
const QString kTipIcon = QStringLiteral(":/common/Common/tip.png");
const QString kBlue = QStringLiteral("#4A81FD");
// The folder page has this many slots, so valid slot indexes run from 0 to 4. The page's tip text
// names the number 5 in words of its own and has to change together with this constant.
constexpr int kDialogSlots = 5;

// Shared by the secondary buttons: the two that step back, pause and cancel backup.
const char *const kGreyButtonStyle =
    "QPushButton{color:#DEDCE1;;border: 1px solid #AFAEB2;background:#242326;}"
    "QPushButton:hover{color:#959595;border: 1px solid #959595;background:#242326;}"
    "QPushButton:pressed{color:#FFFFFF;border: 1px solid #AFAEB2;background:#959595;}"
    "QPushButton:focus{outline: none;}";

// Folders of the system whose contents are not the user's to back up.
BackupSetDialog::FolderPicker &folderPicker()
{
    // A function-local static is set up on first use, and the function returns a reference to it,
    // so setFolderPicker can replace the picker by assigning to the call's result. A picker
    // answers with an empty string when the user chose nothing.
    static BackupSetDialog::FolderPicker picker = [](QWidget *parent) {
        ClientFileDialog dialog(parent, QString());
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        // Accepting with nothing selected is treated like cancelling; first() on an empty list
        // would be invalid.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    return picker;
}

// Held the same way as the folder picker: one replaceable function for the whole process, which by
// default asks IsUsbDrive. chooseFolder hands it to BackupFolderRules as the removable-device
// check.
BackupSetDialog::UsbProbe &usbProbe()
{
    static BackupSetDialog::UsbProbe probe = [](const QString &folder) { return IsUsbDrive(folder); };
    return probe;
}

// The passes are looked up through the holder on each call rather than kept in the dialog. The
// result can be null, so callers test it before asking for its state.
BakCheckLocalDirThread *dialogFullPass()
{
    return WorkerThreadHolder::instance()->bakCheckLocalDirThread();
}

BakFileListThread *dialogIncrementalPass()
{
    return WorkerThreadHolder::instance()->bakFileListThread();
}

QFont dpiFont(double scale, int weight)
{
    return GetDpiFont(scale, weight, kFont);
}

// Gives an empty string when the style cannot be opened; setStyleSheet then clears the widget's
// own style instead of failing.
QString readStyle(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Replaces the picker for every dialog in the process, not for one instance, and it stays replaced
// until the next call. The function must be callable, since chooseFolder invokes it without a
// check.
void BackupSetDialog::setFolderPicker(FolderPicker picker)
{
    folderPicker() = std::move(picker);
}

void BackupSetDialog::setUsbProbe(UsbProbe probe)
{
    usbProbe() = std::move(probe);
}

// The order here matters. The build methods create the widgets that the connections and
// OnDpiChanged then use without null checks, and the control comes after them because it drives
// the dialog through the view interface, which shows things in those same widgets.
BackupSetDialog::BackupSetDialog(QWidget *parent)
    : SDragableShadowWidget(parent)
{
    m_isEditing = false;
    setAttribute(Qt::WA_TranslucentBackground);
    resize(717, 474);
    setShadowWidth(1);
    setDragHeight(int(31 * g_config.dpiScale));
    setAccessibleName(QStringLiteral("备份设置"));

    m_pStackedWidget = new QStackedWidget(this);
    m_pStackedWidget->setObjectName(QStringLiteral("m_pStackedWidget"));
    m_pStackedWidget->setFrameShape(QFrame::NoFrame);

    // The title comes first but stands outside the stack; the four page builders that follow each
    // append one page, giving indexes 0 to 3. closeEvent and the edit handlers use 1, 2 and 3 as
    // literals, so a page added in between would shift them.
    buildTitle();
    buildStartPage();
    buildChoicePage();
    buildRulePage();
    buildDetailPage();

    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setContentsMargins(0, 0, 0, 30);
    m_pMainLayout->addWidget(m_pTitleWidget, 0, Qt::AlignTop);
    m_pMainLayout->addWidget(m_pStackedWidget);

    connect(m_pPage1StartBtn, &QPushButton::clicked, this, &BackupSetDialog::OnStartBtnClickedSlot);
    for (QPushButton *button : qAsConst(m_choiceBtnList))
        connect(button, &QPushButton::clicked, this, &BackupSetDialog::OnAddFolderBtnClickedSlot);
    // Changing a filled slot goes to the same slot method as filling an empty one. The method
    // tells the two apart by the type of the sender, so the row itself has to be the object that
    // emits the signal.
    for (BackupsPathWidget *row : qAsConst(m_folderWidgetList)) {
        connect(row, &BackupsPathWidget::OnModifyFolderSignals, this, &BackupSetDialog::OnAddFolderBtnClickedSlot);
        connect(row, &BackupsPathWidget::OnDeleteBtnClickedSignals, this,
                &BackupSetDialog::OnDeleteFolderBtnClickedSlot);
    }
    connect(m_pChoiceBtnOK, &QPushButton::clicked, this, &BackupSetDialog::OnChoiceBtnOkClickedSlot);
    connect(m_pChoiceBtnCancel, &QPushButton::clicked, this, &BackupSetDialog::OnChoiceBtnCancelClickedSlot);
    connect(m_pRuleOkBtn, &QPushButton::clicked, this, &BackupSetDialog::OnRuleOkBtnClickedSlot);
    connect(m_pRuleCancelBtn, &QPushButton::clicked, this, &BackupSetDialog::OnRuleCancelBtnClickedSlot);
    connect(m_pLimitSizeLineEdit, &QLineEdit::editingFinished, this, &BackupSetDialog::OnLimitSizeEditFinishedSlot);
    connect(m_pLimitSizeLineEdit, &QLineEdit::returnPressed, this, &BackupSetDialog::OnLimitSizeEditFinishedSlot);
    connect(m_pAddFilterBtn, &QPushButton::clicked, this, &BackupSetDialog::OnAddFilterBtnClickedSlot);
    connect(m_pSetRuleBtn, &SPushButton::clicked, this, &BackupSetDialog::OnSetRuleBtnClickedSlot);
    connect(m_pPauseBtn, &QPushButton::clicked, this, &BackupSetDialog::OnPauseBtnClickedSlot);
    connect(m_pCancelBackupBtn, &QPushButton::clicked, this, &BackupSetDialog::OnCancelBackupBtnClickedSlot);
    connect(m_pCloseWindowBtn, &QPushButton::clicked, this, &BackupSetDialog::OnCloseBtnClickedSlot);
    connect(m_pCloseBtn, &SPushButton::clicked, this, &BackupSetDialog::OnCloseBtnClickedSlot);

    // Gives the widgets their first real sizes, fonts and pictures; the builders set hardly any.
    // It runs before the control exists, so it must not use m_control.
    OnDpiChanged();

    m_control = new BackupControl(this, this);

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &BackupSetDialog::OnDpiChanged);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &BackupSetDialog::OnLogoutSlot);

    connectPasses();
    m_pStackedWidget->setCurrentIndex(0);
}

// The control is deleted in this body, while the dialog's members and view methods are still
// whole. Left to the parent-child clean-up, it would go only in the base class destructor, when
// the dialog part no longer exists.
BackupSetDialog::~BackupSetDialog()
{
    // The control stops the folder monitor, whose thread calls back, before the rows it tells go.
    delete m_control;
}

// ---- Construction of the pages --------------------------------------------------------------

void BackupSetDialog::buildTitle()
{
    TitleBar::Options title;
    title.title = QStringLiteral("备份设置");
    title.titleName = QStringLiteral("title");
    title.closeName = QStringLiteral("m_pCloseBtn");
    title.titleColour = QColor("#333333");
    title.margins = QMargins(15, 0, 15, 0);
    title.spacing = 10;
    // The bar must not close the dialog by itself: the constructor connects its button to
    // OnCloseBtnClickedSlot, so that the title button and the status page's close button take the
    // same path through close() and closeEvent.
    title.closesDialog = false;
    const TitleBar bar = TitleBar::build(this, title);
    m_pTitleWidget = bar.bar;
    m_pTitleWidget->setObjectName(QStringLiteral("m_pTitleWidget"));
    m_pTitleLabel = bar.title;
    m_pCloseBtn = bar.close;
}

void BackupSetDialog::buildStartPage()
{
    // Created without a parent, as are the other pages; adding it to the stacked widget at the end
    // of the method hands over ownership.
    m_pStartPage = new QWidget;
    m_pStartPage->setObjectName(QStringLiteral("m_pStartPage"));
    m_pPage1PicLabel = new QLabel(m_pStartPage);
    m_pPage1PicLabel->setObjectName(QStringLiteral("m_pPage1PicLabel"));
    m_pChoiceLabel = new QLabel(QStringLiteral("选择本地文件夹"), m_pStartPage);
    m_pChoiceLabel->setObjectName(QStringLiteral("m_pChoiceLabel"));
    m_pRuleLabel = new QLabel(QStringLiteral("设置备份规则"), m_pStartPage);
    m_pRuleLabel->setObjectName(QStringLiteral("m_pRuleLabel"));
    m_pStartLabel = new QLabel(QStringLiteral("开始备份"), m_pStartPage);
    m_pStartLabel->setObjectName(QStringLiteral("m_pStartLabel"));
    m_pChoiceLabel->setStyleSheet(QStringLiteral("QLabel{ padding-right:15px;border-image:url(:/backups/backups/FirstStep.png)}"));
    m_pRuleLabel->setStyleSheet(QStringLiteral("QLabel{border-image:url(:/backups/backups/SecondStep.png)}"));
    m_pStartLabel->setStyleSheet(QStringLiteral("QLabel{ padding-left:15px;border-image:url(:/backups/backups/ThirdStep.png)}"));
    for (QLabel *label : {m_pChoiceLabel, m_pRuleLabel, m_pStartLabel})
        label->setAlignment(Qt::AlignCenter);
    m_pTipLabel1 = new QLabel(QStringLiteral("首次备份大容量文件，强烈建议您将本机和%1置于同一局域网内进行；")
                                  .arg(QStringLiteral("Tessaro")),
                              m_pStartPage);
    m_pTipLabel1->setObjectName(QStringLiteral("m_pTipLabel1"));
    m_pTipLabel2 = new QLabel(QStringLiteral("若不在同一局域网，因网速所限制无法短时间内完成，且会长时间占用系统资源"),
                              m_pStartPage);
    m_pTipLabel2->setObjectName(QStringLiteral("m_pTipLabel2"));
    m_pTipLabel1->setAlignment(Qt::AlignCenter);
    m_pTipLabel2->setAlignment(Qt::AlignCenter);
    m_pPage1StartBtn = new QPushButton(QStringLiteral("开始设置"), m_pStartPage);
    m_pPage1StartBtn->setObjectName(QStringLiteral("m_pPage1StartBtn"));

    auto *layout = new QVBoxLayout(m_pStartPage);
    layout->setObjectName(QStringLiteral("startLayout"));
    m_pPage1StepHLayout = new QHBoxLayout;
    m_pPage1StepHLayout->setObjectName(QStringLiteral("m_pPage1StepHLayout"));
    m_pPage1StepHLayout->setSpacing(10);
    m_pPage1StepHLayout->addStretch();
    m_pPage1StepHLayout->addWidget(m_pChoiceLabel);
    m_pPage1StepHLayout->addWidget(m_pRuleLabel);
    m_pPage1StepHLayout->addWidget(m_pStartLabel);
    m_pPage1StepHLayout->addStretch();
    m_pPage1TipVLayout = new QVBoxLayout;
    m_pPage1TipVLayout->setObjectName(QStringLiteral("m_pPage1TipVLayout"));
    m_pPage1TipVLayout->addWidget(m_pTipLabel1, 1, Qt::AlignHCenter);
    m_pPage1TipVLayout->addWidget(m_pTipLabel2, 1, Qt::AlignHCenter);
    layout->addWidget(m_pPage1PicLabel, 0, Qt::AlignHCenter);
    layout->addLayout(m_pPage1StepHLayout);
    layout->addStretch();
    layout->addLayout(m_pPage1TipVLayout);
    layout->addStretch();
    layout->addWidget(m_pPage1StartBtn, 0, Qt::AlignHCenter);
    m_pStackedWidget->addWidget(m_pStartPage);
}

void BackupSetDialog::buildChoicePage()
{
    m_pChoicePage = new QWidget;
    m_pChoicePage->setObjectName(QStringLiteral("m_pChoicePage"));
    m_pChoicePageTipLabel = new QLabel(QStringLiteral("选择需要备份的本机文件夹，最多支持5个本地文件夹备份"), m_pChoicePage);
    m_pChoicePageTipLabel->setObjectName(QStringLiteral("m_pChoicePageTipLabel"));
    auto *layout = new QVBoxLayout(m_pChoicePage);
    layout->setSpacing(15);
    layout->setContentsMargins(30, 50, 30, 10);
    layout->addWidget(m_pChoicePageTipLabel, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Each slot is a pair at the same place in the layout: an add button, and a row that shows the
    // chosen folder. One of the two is visible at a time. Both carry the slot number in the
    // "index" property, which is also their position in the two lists, so one handler can serve
    // all slots.
    for (int i = 0; i < kDialogSlots; ++i) {
        auto *button = new QPushButton(QStringLiteral("+ 添加本地文件夹路径"), m_pChoicePage);
        button->setObjectName(QStringLiteral("m_pPage2ChoiceBtn%1").arg(i));
        button->setProperty("index", i);
        button->setStyleSheet(QStringLiteral(
            "border:1px dashed rgb(74,129,253);color: rgb(74,129,253);background-color: transparent; "));
        auto *row = new BackupsPathWidget(m_pChoicePage);
        row->setObjectName(QStringLiteral("m_pPage2FolderWidget%1").arg(i));
        row->setProperty("index", i);
        row->setBackgroundColor(QColor("#0E0E0E"));
        row->hide();
        m_choiceBtnList << button;
        m_folderWidgetList << row;
        layout->addWidget(button, 0, Qt::AlignHCenter);
        layout->addWidget(row, 0, Qt::AlignHCenter);
    }
    layout->addStretch(2);
    m_pChoiceBtnCancel = new QPushButton(QStringLiteral("上一步"), m_pChoicePage);
    m_pChoiceBtnCancel->setObjectName(QStringLiteral("m_pChoiceBtnCancel"));
    m_pChoiceBtnCancel->setStyleSheet(QString::fromLatin1(kGreyButtonStyle));
    m_pChoiceBtnOK = new QPushButton(QStringLiteral("下一步"), m_pChoicePage);
    m_pChoiceBtnOK->setObjectName(QStringLiteral("m_pChoiceBtnOK"));
    m_pPage2BtnhLayout = new QHBoxLayout;
    m_pPage2BtnhLayout->setObjectName(QStringLiteral("m_pPage2BtnhLayout"));
    m_pPage2BtnhLayout->setSpacing(6);
    m_pPage2BtnhLayout->setContentsMargins(0, 0, 30, 0);
    m_pPage2BtnhLayout->addStretch();
    m_pPage2BtnhLayout->addWidget(m_pChoiceBtnCancel);
    m_pPage2BtnhLayout->addWidget(m_pChoiceBtnOK);
    layout->addLayout(m_pPage2BtnhLayout);
    m_pStackedWidget->addWidget(m_pChoicePage);
}

void BackupSetDialog::buildRulePage()
{
    m_pRulePage = new QWidget;
    m_pRulePage->setObjectName(QStringLiteral("m_pRulePage"));
    // Names the label and returns it, so that a label can be created, named and stored in one
    // expression.
    auto named = [this](QLabel *label, const char *name) {
        label->setObjectName(QLatin1String(name));
        return label;
    };
    m_pRuleSameFileLabel = named(new QLabel(QStringLiteral("上传同名文件/文件夹："), m_pRulePage), "m_pRuleSameFileLabel");
    m_pCoverChkBox = new QCheckBox(QStringLiteral("覆盖"), m_pRulePage);
    m_pCoverChkBox->setObjectName(QStringLiteral("m_pCoverChkBox"));
    m_pRenameChkBox = new QCheckBox(QStringLiteral("重命名"), m_pRulePage);
    m_pRenameChkBox->setObjectName(QStringLiteral("m_pRenameChkBox"));
    // The exclusive group makes the two check boxes act as one choice: checking one unchecks the
    // other, and the checked one cannot be unchecked by clicking it. Code that sets the choice
    // therefore checks the wanted box rather than unchecking the other.
    m_pButtonGroup = new QButtonGroup(this);
    m_pButtonGroup->setObjectName(QStringLiteral("buttonGroup"));
    m_pButtonGroup->setExclusive(true);
    m_pButtonGroup->addButton(m_pCoverChkBox);
    m_pButtonGroup->addButton(m_pRenameChkBox);
    m_pCoverChkBox->setChecked(true);

    m_pRuleSizeLabel = named(new QLabel(QStringLiteral("限制单个文件大小："), m_pRulePage), "m_pRuleSizeLabel");
    m_pLimitSizeLineEdit = new QLineEdit(m_pRulePage);
    m_pLimitSizeLineEdit->setObjectName(QStringLiteral("m_pLimitSizeLineEdit"));
    m_pLimitSizeLineEdit->setPlaceholderText(QStringLiteral("0"));
    // The range has to agree with the tip text below, which promises 0 to 10240000. An empty field
    // is still possible while typing; it is read as 0 when the rules are saved, which means no
    // limit.
    m_pLimitSizeLineEdit->setValidator(new QIntValidator(0, 10240000, m_pLimitSizeLineEdit));
    m_pLimitSizeLineEdit->setStyleSheet(
        QStringLiteral("QLineEdit{background:transparent;border:0px;border-bottom:1px solid #131214;}"));
    m_pUnitLabel = named(new QLabel(QStringLiteral("MB"), m_pRulePage), "m_pUnitLabel");
    m_pRuleSizeTipLabel = named(new QLabel(QStringLiteral("文件大小必须介于0-10240000MB之间，0MB表示不限制"), m_pRulePage),
                                "m_pRuleSizeTipLabel");

    m_pRuleFilterLabel = named(new QLabel(QStringLiteral("过滤文件后缀名："), m_pRulePage), "m_pRuleFilterLabel");
    m_pRuleFilterTipLabel = named(new QLabel(QStringLiteral("下列文件拓展名将不会进行备份"), m_pRulePage), "m_pRuleFilterTipLabel");
    // Column 0 holds the suffix and takes the spare width; column 1 holds the delete button at a
    // fixed width that OnDpiChanged sets. The item in column 0 is the only place an unsaved suffix
    // is kept, and the save reads it from there.
    m_pFilterTable = new QTableWidget(0, 2, m_pRulePage);
    m_pFilterTable->horizontalHeader()->hide();
    m_pFilterTable->verticalHeader()->hide();
    m_pFilterTable->setShowGrid(false);
    m_pFilterTable->setFocusPolicy(Qt::NoFocus);
    m_pFilterTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_pFilterTable->setAlternatingRowColors(true);
    m_pFilterTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_pFilterTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_pFilterTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pFilterTable->setStyleSheet(QStringLiteral(
        "QTableView{ color: rgb(223, 220, 225); border: 1px solid #131214; background-color:#242224; "
        "alternate-background-color: #333134; }"));
    m_pAddFilterLineEdit = new QLineEdit(m_pRulePage);
    m_pAddFilterLineEdit->setObjectName(QStringLiteral("m_pAddFilterLineEdit"));
    m_pAddFilterLineEdit->setPlaceholderText(QStringLiteral("文件后缀名（如*.exe,*.iso)"));
    // The limit counts the characters as typed, before OnAddFilterBtnClickedSlot strips the
    // leading ones: with "*." in front, eight characters remain for the suffix itself.
    m_pAddFilterLineEdit->setMaxLength(10);
    m_pAddFilterLineEdit->setStyleSheet(QStringLiteral("QLineEdit{background: #333134;border: 1px solid #131214;}"));

    m_pAddFilterBtn = new QPushButton(QStringLiteral("添加"), m_pRulePage);
    m_pAddFilterBtn->setObjectName(QStringLiteral("m_pAddFilterBtn"));

    m_pRuleOtherLabel = named(new QLabel(QStringLiteral("其他："), m_pRulePage), "m_pRuleOtherLabel");
    m_pContinueChkBox = new QCheckBox(QStringLiteral("当程序再次运行时，继续执行未完成的备份"), m_pRulePage);
    m_pRuleCancelBtn = new QPushButton(QStringLiteral("上一步"), m_pRulePage);
    m_pRuleCancelBtn->setObjectName(QStringLiteral("m_pRuleCancelBtn"));
    m_pRuleCancelBtn->setStyleSheet(QString::fromLatin1(kGreyButtonStyle));
    m_pRuleOkBtn = new QPushButton(QStringLiteral("开始备份"), m_pRulePage);
    m_pRuleOkBtn->setObjectName(QStringLiteral("m_pRuleOkBtn"));

    auto *grid = new QGridLayout;
    grid->setSpacing(5);
    grid->addWidget(m_pRuleSameFileLabel, 0, 0);
    grid->addWidget(m_pCoverChkBox, 0, 1);
    grid->addWidget(m_pRenameChkBox, 0, 3);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 4);
    grid->addWidget(m_pRuleSizeLabel, 1, 0);
    grid->addWidget(m_pLimitSizeLineEdit, 1, 1);
    grid->addWidget(m_pUnitLabel, 1, 2);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 4);
    // Spans columns 1 to 4, so the long tip runs under the size field, the unit, the second check
    // box and the stretching spacer instead of widening the field's column.
    grid->addWidget(m_pRuleSizeTipLabel, 2, 1, 1, 4);

    auto *form = new QFormLayout;
    form->setHorizontalSpacing(5);
    form->setVerticalSpacing(5);
    form->addRow(m_pRuleFilterLabel, m_pRuleFilterTipLabel);
    form->addRow(QString(), m_pFilterTable);
    auto *addRow = new QHBoxLayout;
    addRow->setSpacing(6);
    addRow->addWidget(m_pAddFilterLineEdit);
    addRow->addStretch();
    addRow->addWidget(m_pAddFilterBtn);
    form->addRow(QString(), addRow);

    auto *otherRow = new QHBoxLayout;
    otherRow->setSpacing(5);
    otherRow->addWidget(m_pRuleOtherLabel);
    otherRow->addWidget(m_pContinueChkBox);
    otherRow->addStretch();

    auto *column = new QVBoxLayout;
    column->setContentsMargins(20, 0, 100, 0);
    column->addLayout(grid);
    column->addLayout(form);
    column->addLayout(otherRow);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->setContentsMargins(0, 0, 25, 0);
    buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(m_pRuleCancelBtn);
    buttons->addWidget(m_pRuleOkBtn);

    auto *layout = new QVBoxLayout(m_pRulePage);
    layout->setSpacing(10);
    layout->setContentsMargins(30, 50, 30, 10);
    layout->addLayout(column);
    layout->addLayout(buttons);
    m_pStackedWidget->addWidget(m_pRulePage);
}

void BackupSetDialog::buildDetailPage()
{
    m_pDetailPage = new QWidget;
    m_pDetailPage->setObjectName(QStringLiteral("m_pDetailPage"));
    m_pStateGroupBox = new QGroupBox(QString(), m_pDetailPage);
    m_pStateGroupBox->setObjectName(QStringLiteral("m_pStateGroupBox"));
    m_pStateGroupBox->setStyleSheet(QStringLiteral("QGroupBox{ border: 1px solid #131214; }"));
    m_pStatePicLabel = new QLabel(m_pStateGroupBox);
    m_pStatePicLabel->setObjectName(QStringLiteral("m_pStatePicLabel"));
    // The picture is the double-size one; scaling it to the label makes it fit the size
    // OnDpiChanged sets, whatever the display scale.
    m_pStatePicLabel->setScaledContents(true);
    m_pStatePicLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/StateFree_2x.png")));
    m_pStateTitleLabel = new QLabel(QStringLiteral("备份状态"), m_pStateGroupBox);
    m_pStateTitleLabel->setObjectName(QStringLiteral("m_pStateTitleLabel"));
    m_pStateLabel = new QLabel(QStringLiteral("未检测到文件变动"), m_pStateGroupBox);
    m_pStateLabel->setObjectName(QStringLiteral("m_pStateLabel"));
    m_pStateLabel->setStyleSheet(QStringLiteral("QLabel{color: %1;}").arg(kBlue));
    m_pFileLabel = new QLabel(m_pStateGroupBox);
    m_pFileLabel->setObjectName(QStringLiteral("m_pFileLabel"));
    m_pSpeedLabel = new QLabel(m_pStateGroupBox);
    m_pSpeedLabel->setObjectName(QStringLiteral("m_pSpeedLabel"));
    m_pSetRuleBtn = new SPushButton(m_pStateGroupBox);
    m_pSetRuleBtn->setObjectName(QStringLiteral("m_pSetRuleBtn"));
    m_pSetRuleBtn->setToolTip(QStringLiteral("设置"));
    m_pPauseBtn = new QPushButton(QStringLiteral("暂停备份"), m_pStateGroupBox);
    m_pPauseBtn->setObjectName(QStringLiteral("m_pPauseBtn"));
    m_pPauseBtn->setStyleSheet(QString::fromLatin1(kGreyButtonStyle));
    m_pCancelBackupBtn = new QPushButton(QStringLiteral("取消备份"), m_pStateGroupBox);
    m_pCancelBackupBtn->setObjectName(QStringLiteral("m_pCancelBackupBtn"));
    m_pCancelBackupBtn->setStyleSheet(QString::fromLatin1(kGreyButtonStyle));

    auto *labels = new QVBoxLayout;
    labels->setSpacing(10);
    labels->addWidget(m_pStateTitleLabel);
    labels->addWidget(m_pStateLabel);
    labels->addWidget(m_pFileLabel);
    labels->addWidget(m_pSpeedLabel);
    labels->addStretch();
    auto *stateRow = new QHBoxLayout;
    stateRow->setSpacing(10);
    stateRow->setContentsMargins(20, 0, 0, 0);
    stateRow->addLayout(labels);
    stateRow->addStretch();
    stateRow->addWidget(m_pSetRuleBtn, 0, Qt::AlignTop);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(20, 0, 0, 0);
    buttonRow->addWidget(m_pPauseBtn);
    buttonRow->addStretch();
    buttonRow->addWidget(m_pCancelBackupBtn);
    buttonRow->addStretch();
    auto *grid = new QGridLayout(m_pStateGroupBox);
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    grid->addWidget(m_pStatePicLabel, 0, 0);
    grid->addLayout(stateRow, 0, 1);
    grid->addLayout(buttonRow, 1, 1);

    // Both notices start hidden and take no room in the page until they have a text. This one
    // wraps onto further lines, while the notice about missing folders stays on one line and is
    // shortened.
    m_pUnwatchedLabel = new QLabel(m_pDetailPage);
    m_pUnwatchedLabel->setObjectName(QStringLiteral("m_pUnwatchedLabel"));
    m_pUnwatchedLabel->setWordWrap(true);
    m_pUnwatchedLabel->setStyleSheet(QStringLiteral("QLabel{color: rgb(255, 0, 0);}"));
    m_pUnwatchedLabel->hide();

    m_pUnavailableLabel = new QLabel(m_pDetailPage);
    m_pUnavailableLabel->setObjectName(QStringLiteral("m_pUnavailableLabel"));
    m_pUnavailableLabel->setStyleSheet(QStringLiteral("QLabel{color: rgb(255, 0, 0);}"));
    // A long path is shortened in its middle rather than widen the page.
    m_pUnavailableLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_pUnavailableLabel->hide();

    m_pFolderTitleLabel = new QLabel(QStringLiteral("当前备份文件夹路径"), m_pDetailPage);
    m_pFolderTitleLabel->setObjectName(QStringLiteral("m_pFolderTitleLabel"));
    // The title is the first item of this layout, so a row appended later stands below it. The
    // layout sits above the page's stretch, which keeps the rows together at the top.
    m_pFolderRowsLayout = new QVBoxLayout;
    m_pFolderRowsLayout->setObjectName(QStringLiteral("m_pFolderRowsLayout"));
    m_pFolderRowsLayout->setSpacing(6);
    m_pFolderRowsLayout->addWidget(m_pFolderTitleLabel);

    m_pCloseWindowBtn = new QPushButton(QStringLiteral("关闭窗口"), m_pDetailPage);
    m_pCloseWindowBtn->setObjectName(QStringLiteral("m_pCloseWindowBtn"));
    auto *closeRow = new QHBoxLayout;
    closeRow->setSpacing(5);
    closeRow->setContentsMargins(0, 0, 25, 0);
    closeRow->addStretch();
    closeRow->addWidget(m_pCloseWindowBtn);

    auto *layout = new QVBoxLayout(m_pDetailPage);
    layout->setSpacing(10);
    layout->setContentsMargins(85, 15, 75, 0);
    layout->addWidget(m_pStateGroupBox);
    layout->addWidget(m_pUnwatchedLabel);
    layout->addWidget(m_pUnavailableLabel);
    layout->addLayout(m_pFolderRowsLayout);
    layout->addStretch();
    layout->addLayout(closeRow);
    m_pStackedWidget->addWidget(m_pDetailPage);
}

// ---- Showing, painting, closing ---------------------------------------------------------------

void BackupSetDialog::showBackupSettings()
{
    // show() alone does nothing for a window that is already visible, so it is also raised and
    // activated to bring it out from behind others.
    show();
    raise();
    activateWindow();
}

// The base class paints first and the frame goes over it. The band height uses the same 30 units
// and the same truncation as the title bar's height in OnDpiChanged; if they differ, the band no
// longer ends where the title does.
void BackupSetDialog::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::HalfOutside;
    look.bandHeight = int(30 * g_config.dpiScale);
    DialogFrame::paint(this, look);
}

// Closing in the middle of an edit counts as cancelling it: the saved folders and rules come back
// and the status page is current when the window is opened again. During the first setup nothing
// is reset, so the user's choices and page stay as they were.
void BackupSetDialog::closeEvent(QCloseEvent *event)
{
    const int page = m_pStackedWidget->currentIndex();
    if ((page == 1 || page == 2) && m_isEditing)
        OnChoiceBtnCancelClickedSlot();
    SDragableShadowWidget::closeEvent(event);
}

void BackupSetDialog::OnCloseBtnClickedSlot()
{
    close();
}

// ---- Navigation -------------------------------------------------------------------------------

void BackupSetDialog::OnStartBtnClickedSlot()
{
    m_pStackedWidget->setCurrentIndex(m_pStackedWidget->currentIndex() + 1);
}

// Stops with a message when no row holds a path; otherwise goes on to the rules page. While
// editing, the confirm button there reads as applying changes instead of starting a backup.
void BackupSetDialog::OnChoiceBtnOkClickedSlot()
{
    bool any = false;
    for (BackupsPathWidget *row : qAsConst(m_folderWidgetList))
        any = any || !row->path().isEmpty();
    if (!any) {
        showError(QStringLiteral("请先选择备份路径后再继续下一步！"));
        return;
    }
    m_pStackedWidget->setCurrentIndex(m_pStackedWidget->currentIndex() + 1);
    if (m_isEditing) {
        m_pRuleCancelBtn->setText(QStringLiteral("上一步"));
        m_pRuleOkBtn->setText(QStringLiteral("应用"));
    }
}

// While editing, this returns to the status page by its fixed index, since closeEvent also calls
// it from the rules page, where one step back would be wrong. In the first setup it goes from page
// 1 back to page 0 and leaves the chosen folders in their slots.
void BackupSetDialog::OnChoiceBtnCancelClickedSlot()
{
    if (m_isEditing) {
        m_pStackedWidget->setCurrentIndex(3);
        resetFolderPage();
        resetRulePage();
    } else {
        m_pStackedWidget->setCurrentIndex(m_pStackedWidget->currentIndex() - 1);
    }
    // Cleared last because the branch above depends on it. The two reset methods do not read it.
    m_isEditing = false;
}

// Goes back one page without ending the edit or resetting the rules, so what was typed is still
// there when the user moves forward again.
void BackupSetDialog::OnRuleCancelBtnClickedSlot()
{
    if (m_isEditing) {
        m_pChoiceBtnCancel->setText(QStringLiteral("取消"));
        m_pChoiceBtnOK->setText(QStringLiteral("下一步"));
        m_pRuleCancelBtn->setText(QStringLiteral("上一步"));
        m_pRuleOkBtn->setText(QStringLiteral("应用"));
    }
    m_pStackedWidget->setCurrentIndex(m_pStackedWidget->currentIndex() - 1);
}

// Starts an edit unless one of the two passes is running, because confirming the edit changes
// rules that the passes read and calls startBackup again. A pass that does not exist counts as not
// running, and states other than Running do not block.
void BackupSetDialog::OnSetRuleBtnClickedSlot()
{
    BakCheckLocalDirThread *full = dialogFullPass();
    BakFileListThread *incremental = dialogIncrementalPass();
    if ((full && full->backupState() == PassState::Running) || (incremental && incremental->backupState() == PassState::Running)) {
        showError(QStringLiteral("当前有备份任务，请先取消或者等待备份任务完成再重新设置"));
        return;
    }
    m_pStackedWidget->setCurrentIndex(1);
    m_isEditing = true;
    m_pChoiceBtnCancel->setText(QStringLiteral("取消"));
}

// Pressing Return drops the focus here. The loss of focus can emit editingFinished and call this
// again, which ends there because clearFocus does nothing without focus.
void BackupSetDialog::OnLimitSizeEditFinishedSlot()
{
    m_pLimitSizeLineEdit->clearFocus();
}

// ---- Folder slots -----------------------------------------------------------------------------

void BackupSetDialog::OnAddFolderBtnClickedSlot()
{
    QObject *origin = sender();
    if (!origin)
        return;
    // A missing property reads as 0, which is a valid slot. Any further widget connected to this
    // method must therefore set "index", or it would silently act on the first slot.
    const int index = origin->property("index").toInt();
    if (index < 0 || index >= kDialogSlots)
        return;
    // An add button fails this cast and a folder row passes it, which is how filling an empty slot
    // is told from changing a filled one.
    auto *row = qobject_cast<BackupsPathWidget *>(origin);
    const bool adding = !row;
    const QString current = adding ? QString() : row->path();
    QString chosen;
    // A cancelled or refused choice returns before any widget changes, so an empty slot keeps its
    // add button and a filled one keeps its folder.
    if (!chooseFolder(chosen, current))
        return;
    if (adding) {
        m_choiceBtnList[index]->hide();
        m_folderWidgetList[index]->show();
    }
    m_folderWidgetList[index]->setPath(chosen);
}

// Puts the add button back in place of the row. Only the page changes here; the stored folder is
// not touched, so cancelling an edit brings it back through resetFolderPage.
void BackupSetDialog::OnDeleteFolderBtnClickedSlot()
{
    QObject *origin = sender();
    if (!origin)
        return;
    const int index = origin->property("index").toInt();
    if (index < 0 || index >= kDialogSlots)
        return;
    m_folderWidgetList[index]->hide();
    m_choiceBtnList[index]->show();
}

// Asks for a folder and checks it against the other slots. Returns false, with folder unchanged,
// both when the user cancels, which is silent, and when the rules refuse the choice, which shows
// the reason. currentFolder is the path of the slot being changed, empty for a new one.
bool BackupSetDialog::chooseFolder(QString &folder, const QString &currentFolder)
{
    const QString picked = folderPicker()(this);
    if (picked.isEmpty())
        return false;
    // The ending slash makes the prefix tests in the rules exact: "/data/pic/" is not a prefix of
    // "/data/pictures/", whereas "/data/pic" would be, and the second folder would wrongly count
    // as lying inside the first.
    const QString chosen = BackupFolderRules::keptForm(picked);
    QStringList others;
    // Leaves out the slot being changed. If it holds "/data/a/" and the user now picks
    // "/data/a/b/", the pick would otherwise be refused as a subfolder of the very folder it
    // replaces. For a new slot currentFolder is empty and leaves out nothing, as empty paths are
    // skipped already.
    for (BackupsPathWidget *row : qAsConst(m_folderWidgetList)) {
        // Hidden to the dialog, not merely because the dialog itself is not shown.
        if (!row->isHidden() && !row->path().isEmpty() && row->path() != currentFolder)
            others << row->path();
    }
    const QString refusal = BackupFolderRules::refusal(chosen, others, usbProbe());
    if (!refusal.isEmpty()) {
        showFolderTip(refusal);
        return false;
    }
    folder = chosen;
    return true;
}

// Makes the five slots show what BakDB holds, dropping unsaved picks, and restores the button
// texts of the first setup. A slot without a stored folder also gets its path cleared, not only
// hidden, because OnChoiceBtnOkClickedSlot looks at the paths.
void BackupSetDialog::resetFolderPage()
{
    m_pChoiceBtnCancel->setText(QStringLiteral("上一步"));
    m_pChoiceBtnOK->setText(QStringLiteral("下一步"));
    for (int i = 0; i < kDialogSlots; ++i) {
        const QString folder = BakDB::instance()->getFolderPath(BakDB::slotId(i));
        if (folder.isEmpty()) {
            m_choiceBtnList[i]->show();
            m_folderWidgetList[i]->hide();
            m_folderWidgetList[i]->setPath(QString());
        } else {
            m_choiceBtnList[i]->hide();
            m_folderWidgetList[i]->show();
            m_folderWidgetList[i]->setPath(folder);
        }
    }
}

// ---- Rules ------------------------------------------------------------------------------------

void BackupSetDialog::OnRuleOkBtnClickedSlot()
{
    // Remembered because the flag is cleared at once, while startBackup at the end still has to
    // know whether this was a change or a first setup.
    const bool wasEditing = m_isEditing;
    if (wasEditing) {
        m_isEditing = false;
        m_pChoiceBtnCancel->setText(QStringLiteral("上一步"));
        m_pChoiceBtnOK->setText(QStringLiteral("下一步"));
    }
    // Collected from the table before the lock is taken, so the lock is held only for the four
    // assignments.
    QStringList suffixes;
    for (int row = 0; row < m_pFilterTable->rowCount(); ++row)
        if (QTableWidgetItem *item = m_pFilterTable->item(row, 0))
            suffixes << item->text();
    {
        // The passes read these from their own threads.
        QMutexLocker lock(&g_config.mutex);
        g_config.currentUser.overwriting = !m_pRenameChkBox->isChecked();
        // Text that is not a number, an empty field included, gives 0, which stands for no size
        // limit.
        g_config.currentUser.bakMaxSize = m_pLimitSizeLineEdit->text().toInt(nullptr, 10);
        g_config.currentUser.isContinue = m_pContinueChkBox->isChecked();
        g_config.currentUser.fileExtList = suffixes;
    }
    // Runs after the block above has released the lock, and before startBackup, so the new rules
    // are both in memory and saved by the time a backup begins.
    g_config.save();
    m_pStackedWidget->setCurrentIndex(m_pStackedWidget->currentIndex() + 1);
    startBackup(wasEditing);
}

// Fills the page from the saved settings and drops unsaved changes. The button texts also return
// to those of the first setup; OnChoiceBtnOkClickedSlot sets the editing texts again when an edit
// reaches this page.
void BackupSetDialog::resetRulePage()
{
    m_pRuleCancelBtn->setText(QStringLiteral("上一步"));
    m_pRuleOkBtn->setText(QStringLiteral("开始备份"));
    const QuorixPC::UserConfig &user = g_config.currentUser;
    if (user.overwriting)
        m_pCoverChkBox->setChecked(true);
    else
        m_pRenameChkBox->setChecked(true);
    m_pLimitSizeLineEdit->setText(QString::number(user.bakMaxSize));
    m_pContinueChkBox->setChecked(user.isContinue);
    // Removes the first row until none is left, so the indexes that shift after each removal do
    // not matter. Clearing first keeps repeated resets from listing suffixes twice.
    while (m_pFilterTable->rowCount() > 0) {
        if (QWidget *button = m_pFilterTable->cellWidget(0, 1))
            button->deleteLater();
        m_pFilterTable->removeRow(0);
    }
    for (const QString &suffix : user.fileExtList)
        addFilterRow(suffix);
}

QString BackupSetDialog::applyDeleteButtonStyle() const
{
    // Scales up to and including 1.5 use the 1x picture and larger ones the 2x picture, the same
    // threshold as in OnDpiChanged. The one arg() call fills both places marked %1, so the normal
    // and hover pictures have the same size.
    const int unit = g_config.dpiScale <= 1.5 ? 1 : 2;
    return QStringLiteral("QPushButton{background:transparent;border:none;"
                          "image:url(:/backups/backups/Delete_N_%1x.png);image-position:center;}"
                          "QPushButton:hover,QPushButton:pressed{image:url(:/backups/backups/Delete_P_%1x.png);}")
        .arg(unit);
}

// Appends one suffix with its delete button. It does not look for duplicates;
// OnAddFilterBtnClickedSlot does that before calling, while resetRulePage lists the saved suffixes
// as they are.
void BackupSetDialog::addFilterRow(const QString &suffix)
{
    const int row = m_pFilterTable->rowCount();
    m_pFilterTable->insertRow(row);
    auto *item = new QTableWidgetItem(suffix);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pFilterTable->setItem(row, 0, item);
    auto *button = new QPushButton;
    button->setToolTip(QStringLiteral("删除"));
    button->setStyleSheet(applyDeleteButtonStyle());
    connect(button, &QPushButton::clicked, this, &BackupSetDialog::OnDeleteFilterBtnClickedSlot);
    m_pFilterTable->setCellWidget(row, 1, button);
    m_pFilterTable->setRowHeight(row, int(30 * g_config.dpiScale));
}

void BackupSetDialog::OnAddFilterBtnClickedSlot()
{
    QString text = m_pAddFilterLineEdit->text();
    // Strips the leading wildcard and dots, including the Chinese full stop (U+3002) that an input
    // method may type for a dot. "*.exe" and ".exe" both become "exe", so they count as the same
    // rule; "*.*" becomes empty and is ignored. Dots further in stay: "*.tar.gz" becomes "tar.gz".
    while (text.startsWith(QLatin1Char('*')) || text.startsWith(QLatin1Char('.')) || text.startsWith(QChar(0x3002)))
        text.remove(0, 1);
    if (text.isEmpty())
        return;
    for (int row = 0; row < m_pFilterTable->rowCount(); ++row) {
        QTableWidgetItem *item = m_pFilterTable->item(row, 0);
        if (item && item->text() == text) {
            showError(QStringLiteral("存在相同的过滤规则，请设置其他的规则！"));
            return;
        }
    }
    addFilterRow(text);
    m_pAddFilterLineEdit->clear();
}

void BackupSetDialog::OnDeleteFilterBtnClickedSlot()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    // The row is found from the button's position, not from a number stored when it was added,
    // because removing a row moves the later ones up. The button's geometry is relative to the
    // table's viewport, which is what indexAt expects.
    const QModelIndex index = m_pFilterTable->indexAt(button->frameGeometry().topLeft());
    if (!index.isValid())
        return;
    m_pFilterTable->removeRow(index.row());
    // This runs inside the button's own clicked signal, so the button is deleted only once control
    // is back in the event loop.
    button->deleteLater();
}

// ---- Messages ---------------------------------------------------------------------------------

void BackupSetDialog::showFolderTip(const QString &text)
{
    SMessageBox::showMessage(this, QStringLiteral("提示"), text, 0, kTipIcon, QString());
}

void BackupSetDialog::showError(const QString &text)
{
    SMessageBox::showMessage(this, QStringLiteral("错误"), text, 0, kTipIcon, QString());
}

// ---- Layout for the display scale --------------------------------------------------------------

void BackupSetDialog::OnDpiChanged()
{
    const double s = g_config.dpiScale;
    // Scales a size and cuts off the fraction: at a scale of 1.25, 717 becomes 896 (from 896.25)
    // and 30 becomes 37 (from 37.5).
    auto px = [s](int value) { return int(value * s); };
    setFixedSize(px(717), px(474));
    setDragHeight(px(31));
    m_pMainLayout->setSpacing(px(6));
    m_pMainLayout->setContentsMargins(0, 0, 0, px(30));
    m_pTitleWidget->setFixedHeight(px(30));
    m_pTitleLabel->setFixedSize(px(100), px(20));
    m_pTitleLabel->setFont(dpiFont(s, 75));

    if (QLayout *start = m_pStartPage->layout()) {
        start->setSpacing(px(10));
        start->setContentsMargins(px(30), px(50), px(30), 0);
    }
    m_pPage1TipVLayout->setSpacing(px(6));
    m_pPage1PicLabel->setFixedSize(px(400), px(200));
    // Loaded afresh from the large picture each time rather than scaled from the one shown, which
    // would lose detail with every change. The aspect ratio is kept, so the picture may be smaller
    // than the label in one direction.
    m_pPage1PicLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/homepage_2x.png"))
                                    .scaled(m_pPage1PicLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    for (QLabel *label : {m_pChoiceLabel, m_pRuleLabel, m_pStartLabel})
        label->setFixedSize(px(140), px(36));
    for (QPushButton *button : {m_pPage1StartBtn, m_pChoiceBtnCancel, m_pChoiceBtnOK, m_pRuleCancelBtn,
                                m_pRuleOkBtn, m_pCloseWindowBtn})
        button->setFixedSize(px(120), px(36));
    m_pTipLabel1->setFixedSize(px(500), px(20));
    m_pTipLabel2->setFixedSize(px(500), px(20));
    for (QPushButton *button : qAsConst(m_choiceBtnList))
        button->setFixedSize(px(400), px(30));
    for (BackupsPathWidget *row : qAsConst(m_folderWidgetList)) {
        row->setFixedSize(px(400), px(30));
        row->applyDpi(s);
    }
    for (BackupsPathWidget *row : qAsConst(m_statusRowList)) {
        row->setFixedSize(px(400), px(30));
        row->applyDpi(s);
    }
    m_pChoicePageTipLabel->setFixedSize(px(400), px(20));
    for (QLabel *label : {m_pRuleSameFileLabel, m_pRuleSizeLabel, m_pRuleFilterLabel, m_pRuleOtherLabel})
        label->setFixedSize(px(180), px(20));
    m_pAddFilterBtn->setFixedSize(px(66), px(26));
    m_pCoverChkBox->setFixedSize(px(80), px(20));
    m_pRenameChkBox->setFixedSize(px(80), px(20));
    m_pLimitSizeLineEdit->setFixedSize(px(120), px(20));
    m_pUnitLabel->setFixedSize(px(40), px(20));
    m_pRuleSizeTipLabel->setFixedSize(px(310), px(20));
    m_pFilterTable->setFixedSize(px(280), px(100));
    m_pFilterTable->setColumnWidth(1, px(30));
    // Rows added earlier keep the height and picture of the old scale unless they are updated
    // here; addFilterRow applies the current scale only to new rows.
    for (int row = 0; row < m_pFilterTable->rowCount(); ++row) {
        m_pFilterTable->setRowHeight(row, px(30));
        if (QWidget *button = m_pFilterTable->cellWidget(row, 1))
            button->setStyleSheet(applyDeleteButtonStyle());
    }
    m_pAddFilterLineEdit->setFixedSize(px(280), px(26));
    // The text keeps clear of the frame.
    m_pAddFilterLineEdit->setTextMargins(px(6), 0, px(6), 0);
    // An example, not a value: dimmer than what the user types. Set once the style sheets have
    // given the fields their colours, which would otherwise replace it.
    for (QLineEdit *edit : {m_pLimitSizeLineEdit, m_pAddFilterLineEdit}) {
        edit->ensurePolished();
        QPalette colours = edit->palette();
        colours.setColor(QPalette::PlaceholderText, QColor(QStringLiteral("#6F6D72")));
        edit->setPalette(colours);
    }
    m_pContinueChkBox->setFixedSize(px(300), px(20));
    m_pStatePicLabel->setFixedSize(px(84), px(84));
    m_pSetRuleBtn->setFixedSize(px(20), px(20));
    m_pPauseBtn->setFixedSize(px(120), px(30));
    m_pCancelBackupBtn->setFixedSize(px(120), px(30));
    m_pStateGroupBox->setFixedSize(px(470), px(180));
    for (QLabel *label : {m_pStateTitleLabel, m_pStateLabel, m_pFileLabel, m_pSpeedLabel})
        label->setFixedSize(px(200), px(20));

    const QFont normal = dpiFont(s, 57);
    const QFont small = dpiFont(s - 0.25, 57);
    // The search goes through all levels, so it also meets the labels inside the folder rows.
    // Those are left alone, because the rows handle the scale themselves through applyDpi.
    for (QLabel *label : m_pStackedWidget->findChildren<QLabel *>()) {
        if (qobject_cast<BackupsPathWidget *>(label->parentWidget()))
            continue;
        label->setFont(normal);
    }
    // Must come after the loop above, which gives these three labels the normal font as well. The
    // small font is a quarter step below the scale: 0.75 at a scale of 1, 1.25 at 1.5.
    for (QWidget *widget : {static_cast<QWidget *>(m_pTipLabel1), static_cast<QWidget *>(m_pTipLabel2),
                            static_cast<QWidget *>(m_pRuleSizeTipLabel)})
        widget->setFont(small);
    for (QPushButton *button : m_pStackedWidget->findChildren<QPushButton *>())
        if (!qobject_cast<BackupsPathWidget *>(button->parentWidget()))
            button->setFont(normal);
    for (QCheckBox *box : {m_pCoverChkBox, m_pRenameChkBox, m_pContinueChkBox})
        box->setFont(normal);
    m_pLimitSizeLineEdit->setFont(normal);
    m_pAddFilterLineEdit->setFont(normal);
    m_pFilterTable->setFont(normal);

    // A scale of exactly 1.5 still uses the normal pictures and styles; only a larger one switches
    // to the 2x set.
    const bool large = s > 1.5;
    const QString title = QStringLiteral(":/title/Title/");
    m_pCloseBtn->setNormalPixmap(title + (large ? "close_2x.png" : "close.png"));
    m_pCloseBtn->setHoverPixmap(title + (large ? "close_h_2x.png" : "close_h.png"));
    m_pCloseBtn->setPressedPixmap(title + (large ? "close_p_2x.png" : "close_p.png"));
    const QString backups = QStringLiteral(":/backups/backups/");
    m_pSetRuleBtn->setNormalPixmap(backups + (large ? "Set_N_2x.png" : "Set_N.png"));
    m_pSetRuleBtn->setHoverPixmap(backups + (large ? "Set_H_2x.png" : "Set_H.png"));
    m_pSetRuleBtn->setPressedPixmap(backups + (large ? "Set_P_2x.png" : "Set_P.png"));
    const QString circle = readStyle(large ? QStringLiteral(":/qss/Qss/CircleChecekBox2x.qss")
                                           : QStringLiteral(":/qss/Qss/CircleChecekBox1x.qss"));
    // The two boxes that exclude each other share one style, and the independent box for
    // continuing a backup gets another.
    m_pCoverChkBox->setStyleSheet(circle);
    m_pRenameChkBox->setStyleSheet(circle);
    m_pContinueChkBox->setStyleSheet(readStyle(large ? QStringLiteral(":/qss/Qss/ChecekBox2x.qss")
                                                     : QStringLiteral(":/qss/Qss/ChecekBox1x.qss")));
    // Shortened again to the new width.
    if (!m_unavailableText.isEmpty())
        showUnavailableNotice(m_unavailableText);
}
