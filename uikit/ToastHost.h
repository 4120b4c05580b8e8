#pragma once

class QWidget;

// A window that wants toasts shown over one of its parts (the main window: over its file views)
// implements this; MyToastWidget::showToast() then centres the toast on that part.
class ToastHost
{
public:
    virtual ~ToastHost() = default;
    virtual QWidget* toastArea() const = 0;
};
