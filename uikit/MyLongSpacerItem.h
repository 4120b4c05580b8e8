#pragma once

#include <QSpacerItem>

// A spacer that a layout may stretch without limit in both directions, whatever its policies.
class MyLongSpacerItem : public QSpacerItem
{
public:
    MyLongSpacerItem(int width, int height, QSizePolicy::Policy horizontal = QSizePolicy::Minimum,
                     QSizePolicy::Policy vertical = QSizePolicy::Minimum);

    QSize maximumSize() const override;
};
