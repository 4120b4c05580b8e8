/*
 * Holds one entry of a folder tree and owns the entries below it. addChild() creates a child that
 * points back to this node, and child() and indexOf() translate between rows and nodes in the
 * order of adding.
 */
#include "MyOperateFileTreeNode.h"

#include <algorithm>

MyOperateFileTreeNode::MyOperateFileTreeNode(const QString& name, const QString& path, const QString& clientPath,
                                             bool isDir, qint64 size, int id, MyOperateFileTreeNode* parent)
    : m_name(name)
    , m_path(path)
    , m_clientPath(clientPath)
    , m_isDir(isDir)
    , m_size(size)
    , m_id(id)
    , m_parent(parent)
{
}

MyOperateFileTreeNode::~MyOperateFileTreeNode() = default;

MyOperateFileTreeNode* MyOperateFileTreeNode::addChild(const QString& name, const QString& path,
                                                       const QString& clientPath, bool isDir, qint64 size, int id)
{
    // Both must match: the same name under another path is a new child.
    const bool present = std::any_of(m_children.begin(), m_children.end(), [&](const auto& child) {
        return child->m_name == name && child->m_path == path;
    });
    if (present)
        return nullptr;
    // Each child has its own allocation, so pointers handed out earlier stay valid when the vector
    // grows.
    m_children.push_back(std::make_unique<MyOperateFileTreeNode>(name, path, clientPath, isDir, size, id, this));
    return m_children.back().get();
}

MyOperateFileTreeNode* MyOperateFileTreeNode::child(int row) const
{
    if (row < 0 || row >= childCount())
        return nullptr;
    return m_children[static_cast<size_t>(row)].get();
}

int MyOperateFileTreeNode::childCount() const
{
    return static_cast<int>(m_children.size());
}

// Compares addresses, not names; null or a node from elsewhere gives -1.
int MyOperateFileTreeNode::indexOf(const MyOperateFileTreeNode* child) const
{
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].get() == child)
            return static_cast<int>(i);
    }
    return -1;
}
