#pragma once

#include "SDragableShadowWidget.h"

class QLabel;
class QTextEdit;
class SPushButton;

// Read-only viewer of the open-source licence notices of the components the client is built with.
class CodeWidget : public SDragableShadowWidget
{
    Q_OBJECT
public:
    explicit CodeWidget(QWidget *parent = nullptr);

    void applyDpiScale(double scale);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QTextEdit *m_noticeView = nullptr;
};
