#pragma once

#include <QString>

#include <memory>
#include <vector>

// One folder (or file) of the destination-folder tree, as the box lists it. A node owns its
// children; the tree is filled lazily, one listing per opened folder, so adding an entry that is
// already there (same name and path) must do nothing.
class MyOperateFileTreeNode
{
public:
    MyOperateFileTreeNode(const QString& name, const QString& path, const QString& clientPath, bool isDir,
                          qint64 size, int id, MyOperateFileTreeNode* parent = nullptr);
    ~MyOperateFileTreeNode();
    MyOperateFileTreeNode(const MyOperateFileTreeNode&) = delete;
    MyOperateFileTreeNode& operator=(const MyOperateFileTreeNode&) = delete;

    // The new child, or nullptr when a child with the same name and path already exists.
    MyOperateFileTreeNode* addChild(const QString& name, const QString& path, const QString& clientPath,
                                    bool isDir, qint64 size, int id);
    MyOperateFileTreeNode* child(int row) const;
    int childCount() const;
    int indexOf(const MyOperateFileTreeNode* child) const;

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString clientPath() const { return m_clientPath; }
    bool isDir() const { return m_isDir; }
    qint64 size() const { return m_size; }
    int id() const { return m_id; }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded) { m_expanded = expanded; }
    MyOperateFileTreeNode* parent() const { return m_parent; }

private:
    QString m_name;
    QString m_path;
    QString m_clientPath;
    bool m_isDir = false;
    qint64 m_size = 0;
    int m_id = 0;
    bool m_expanded = false;
    MyOperateFileTreeNode* m_parent = nullptr;
    std::vector<std::unique_ptr<MyOperateFileTreeNode>> m_children;
};
