/*
 * Builds a row for one backup folder and keeps its shown text and its real path apart: setPath
 * stores the path in the label's tool tip and displays a shortened form, and path() reads the tool
 * tip back. Clicks on the two buttons arrive in the row's own slots, which pass them on as
 * signals. Sizes come from applyDpi, which the constructor runs last and which should precede
 * setPath, because the shortening uses the label's current font and width.
 */
#include "BackupsPathWidget.h"

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "PlainText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

BackupsPathWidget::BackupsPathWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 16, 0);
    layout->setSpacing(5);

    m_pFolderIconLabel = new QLabel(this);
    m_pFolderIconLabel->setFixedSize(20, 20);
    m_pFolderIconLabel->setScaledContents(true);
    m_pFolderIconLabel->setStyleSheet(QStringLiteral("QLabel{border-image:url(:/backups/backups/Folder_2x.png)}"));

    m_pPathLabel = new QLabel(this);
    m_pPathLabel->setFixedSize(300, 20);
    m_pPathLabel->setFocusPolicy(Qt::TabFocus);
    m_pPathLabel->setStyleSheet(QStringLiteral("QLabel{ background-color: transparent;}"));

    m_pModifyBtn = new ImageButton(this);
    m_pModifyBtn->setToolTip(QStringLiteral("修改"));
    m_pModifyBtn->setIconSize(16, 16);
    m_pModifyBtn->setNormalPixmap(QStringLiteral(":/backups/backups/Modify_N_2x.png"));
    m_pModifyBtn->setHoverPixmap(QStringLiteral(":/backups/backups/Modify_H_2x.png"));
    m_pModifyBtn->setPressedPixmap(QStringLiteral(":/backups/backups/Modify_P_2x.png"));
    m_pModifyBtn->setFixedSize(16, 16);

    m_pDeleteBtn = new ImageButton(this);
    m_pDeleteBtn->setToolTip(QStringLiteral("删除"));
    m_pDeleteBtn->setIconSize(16, 16);
    m_pDeleteBtn->setNormalPixmap(QStringLiteral(":/backups/backups/Delete_N_2x.png"));
    m_pDeleteBtn->setHoverPixmap(QStringLiteral(":/backups/backups/Delete_H_2x.png"));
    m_pDeleteBtn->setPressedPixmap(QStringLiteral(":/backups/backups/Delete_P_2x.png"));
    m_pDeleteBtn->setFixedSize(16, 16);

    layout->addWidget(m_pFolderIconLabel, 0, Qt::AlignCenter);
    layout->addWidget(m_pPathLabel, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_pModifyBtn, 0, Qt::AlignCenter);
    layout->addWidget(m_pDeleteBtn, 0, Qt::AlignCenter);

    connect(m_pModifyBtn, &ImageButton::clicked, this, &BackupsPathWidget::OnChoiceFolderSlot);
    connect(m_pDeleteBtn, &ImageButton::clicked, this, &BackupsPathWidget::OnDeleteBtnClickedSlot);

    // Must come after all children are created, since it uses them. It replaces the fixed sizes
    // given above, while the margins, spacing and icon sizes keep their values.
    applyDpi(g_config.dpiScale);
}

void BackupsPathWidget::setPath(const QString &path)
{
    PlainText::setToolTip(m_pPathLabel, path);
    // The tool tip has been emptied just above, so path() returns an empty string for such a row.
    if (path.isEmpty()) {
        m_pPathLabel->clear();
        return;
    }
    const QFontMetrics metrics(m_pPathLabel->font());
    PlainText::setText(m_pPathLabel, metrics.elidedText(PlainText::shown(path), Qt::ElideMiddle, m_pPathLabel->width()));
}

QString BackupsPathWidget::path() const
{
    // The label's text can't serve here: once the middle is cut out, the path can't be rebuilt
    // from it.
    return PlainText::toolTipText(m_pPathLabel);
}

void BackupsPathWidget::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
}

void BackupsPathWidget::hideButtons()
{
    // Hidden explicitly, so the buttons stay hidden when the row itself is shown later.
    m_pModifyBtn->hide();
    m_pDeleteBtn->hide();
}

void BackupsPathWidget::applyDpi(double scale)
{
    // Each size is worked out from its base value and not from the current size, so repeated calls
    // don't add up. A scale of 1.25 gives a 25 pixel icon, 20 pixel buttons and a label of 375 by
    // 25; fractions are cut off.
    m_pFolderIconLabel->setFixedSize(int(20 * scale), int(20 * scale));
    m_pModifyBtn->setFixedSize(int(16 * scale), int(16 * scale));
    m_pDeleteBtn->setFixedSize(int(16 * scale), int(16 * scale));
    m_pPathLabel->setFixedSize(int(300 * scale), int(20 * scale));
    m_pPathLabel->setFont(GetDpiFont(scale, 57, QStringLiteral("微软雅黑")));
}

void BackupsPathWidget::OnChoiceFolderSlot()
{
    // The path is left as it is; the new folder has to come back through setPath.
    emit OnModifyFolderSignals();
}

void BackupsPathWidget::OnDeleteBtnClickedSlot()
{
    // The row is emptied before the dialog hears of it, so the dialog never sees a stale path.
    m_pPathLabel->clear();
    PlainText::setToolTip(m_pPathLabel, QString());
    // The row is hidden but not deleted, so it can be used again. setPath alone doesn't bring it
    // back; showChosenFolder also makes it visible.
    hide();
    emit OnDeleteBtnClickedSignals();
}

void BackupsPathWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(m_backgroundColor, Qt::SolidPattern));
    // Fills the whole row, margins included. Child widgets are painted after their parent, so the
    // icon, path and buttons end up on top of the colour.
    painter.drawRect(rect());
    QWidget::paintEvent(event);
}
