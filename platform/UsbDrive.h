#pragma once

#include <QString>

// Whether the file system holding path sits on a USB-attached block device.
bool IsPathOnUsbDevice(const QString &path);
