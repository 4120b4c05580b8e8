#pragma once

#include <QIdentityProxyModel>

// The file dialog's listing with its sizes and dates written as the client writes everything
// else: in the default locale, which the client sets to its own language (Qt's file model writes
// them in the locale the process was started under, "17 Dec 2026" and "KiB" under LANG=C).
// Sorting stays the file model's own, by the real sizes and times.
class FileDialogColumns : public QIdentityProxyModel
{
    Q_OBJECT

public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
