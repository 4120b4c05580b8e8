#include "TitleBar.h"

#include "SPushButton.h"
#include "WindowTitleFollower.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

TitleBar TitleBar::build(QWidget *dialog, const Options &options)
{
    TitleBar parts;
    // Created in this order (band, label, button) so that a close button that takes focus comes
    // where it always came in the dialog's tab order: before the dialog's body.
    parts.bar = new QWidget(dialog);
    if (options.hasTitle) {
        parts.title = new QLabel(options.title, parts.bar);
        if (!options.titleName.isEmpty())
            parts.title->setObjectName(options.titleName);
        if (options.titleColour.isValid()) {
            QPalette palette = parts.title->palette();
            palette.setColor(QPalette::WindowText, options.titleColour);
            parts.title->setPalette(palette);
        }
        // The band's title names the window too: a frameless window has nothing else to.
        WindowTitleFollower::follow(parts.title, dialog);
    }
    parts.close = new SPushButton(parts.bar);
    parts.close->setObjectName(options.closeName);
    // The button paints its pictures only; flat keeps the style from drawing a frame under them
    // should a style sheet ever reach it.
    parts.close->setFlat(true);
    parts.close->setFocusPolicy(options.closeFocus);
    parts.close->setAccessibleName(QStringLiteral("关闭"));
    if (options.closesDialog)
        QObject::connect(parts.close, &QAbstractButton::clicked, dialog, &QWidget::close);

    parts.layout = new QHBoxLayout(parts.bar);
    parts.layout->setContentsMargins(options.margins);
    if (options.spacing >= 0)
        parts.layout->setSpacing(options.spacing);
    if (parts.title)
        parts.layout->addWidget(parts.title, 0, options.titleAlignment);
    parts.layout->addStretch();
    parts.layout->addWidget(parts.close, 0, options.closeAlignment);
    return parts;
}
