/*
 * Builds small trees through addChild and checks the links between parent and child, the order of
 * children and the stored fields. The root stands on the stack and its descendants come from
 * addChild, which hands back the new node or null when it adds nothing. The tests keep those
 * pointers and use them as the expected results of child, indexOf and parent.
 */
#include <QtTest>

#include "MyOperateFileTreeNode.h"

class TestMyOperateFileTreeNode : public QObject
{
    Q_OBJECT
private slots:
    void childrenKeepInsertionOrderAndSkipDuplicates()
    {
        MyOperateFileTreeNode root("Name", "Name", "", true, 0, 0);
        QCOMPARE(root.parent(), nullptr);
        QVERIFY(!root.expanded());
        MyOperateFileTreeNode* backup = root.addChild("备份", "backup/u1/备份", "backup/PC/备份", true, 0, 1);
        MyOperateFileTreeNode* upload = root.addChild("上传", "backup/u1/上传", "backup/PC/上传", true, 0, 2);
        QVERIFY(backup && upload);
        QCOMPARE(backup->parent(), &root);
        QCOMPARE(root.childCount(), 2);

        // A folder listed again: entries already present are not added twice, new ones go last.
        QCOMPARE(root.addChild("备份", "backup/u1/备份", "other", true, 5, 9), nullptr);
        MyOperateFileTreeNode* samePathOtherName = root.addChild("备份2", "backup/u1/备份", "", true, 0, 3);
        QVERIFY(samePathOtherName);
        QCOMPARE(root.childCount(), 3);
        QCOMPARE(root.child(0), backup);
        QCOMPARE(root.child(2), samePathOtherName);
        // The refused call above passed "other" as client path, so this shows that a duplicate
        // does not overwrite the entry already there.
        QCOMPARE(root.child(0)->clientPath(), QString("backup/PC/备份"));

        // Three children make rows 0 to 2 valid; -1 and 3 lie just outside and give null instead
        // of a node.
        QCOMPARE(root.child(-1), nullptr);
        QCOMPARE(root.child(3), nullptr);
        QCOMPARE(root.indexOf(upload), 1);
        MyOperateFileTreeNode stranger("x", "x", "", false, 0, 0);
        QCOMPARE(root.indexOf(&stranger), -1);
    }

    void fieldsAndExpansion()
    {
        MyOperateFileTreeNode root("Name", "Name", "", true, 0, 0);
        // The size is larger than 4'294'967'295, so it would come back changed if it passed
        // through a 32-bit integer on the way.
        MyOperateFileTreeNode* file = root.addChild("a.txt", "safebox/u/a.txt", "safebox/PC/a.txt", false,
                                                    5'000'000'000LL, 42);
        QVERIFY(!file->isDir());
        QCOMPARE(file->size(), 5'000'000'000LL);
        QCOMPARE(file->id(), 42);
        QCOMPARE(file->name(), QString("a.txt"));
        QCOMPARE(file->path(), QString("safebox/u/a.txt"));
        file->setExpanded(true);
        QVERIFY(file->expanded());
        // Grandchildren hang off their own parent.
        file->addChild("deeper", "safebox/u/a.txt/deeper", "", true, 0, 0);
        QCOMPARE(file->child(0)->parent(), file);
    }
};

QTEST_MAIN(TestMyOperateFileTreeNode)
#include "tst_MyOperateFileTreeNode.moc"
