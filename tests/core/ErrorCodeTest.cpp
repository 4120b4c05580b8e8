/*
 * Checks the lookup from numeric error codes to user-facing Chinese texts, once for each listed
 * code and once for codes the table lacks. The _data slots build rows that Qt Test feeds to the
 * slot of the same name, while tableShape reads the raw table through its pointer and count.
 */
#include "ErrorCodeTable.h"

#include <QtTest>

class ErrorCodeTest : public QObject
{
    Q_OBJECT
private slots:
    void everyRow_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const struct { int code; const char *text; } rows[] = {
            {0, "没有错误"}, {7, "网络异常"}, {18, "网络异常"}, {28, "请求超时"}, {52, "网络异常"},
            {-40000, "请求失败"}, {-40001, "身份验证失败（未登录）"}, {-40002, "参数错误"}, {-40003, "无权限"},
            {-40004, "不存在"}, {-40005, "已存在"}, {-40006, "已过期"}, {-40007, "已取消"}, {-40008, "请求超时"},
            {-40010, "硬盘未格式化"}, {-40020, "未检测到新版本"}, {-40030, "请求太频繁"}, {-40120, "文件迁移中"},
            {-41001, "用户不存在"}, {-41002, "用户密码错误"}, {-41003, "用户已存在"}, {-41004, "验证码错误"},
            {-41005, "用户被邀请但未注册"}, {-41006, "用户被禁用"}, {-41010, "邀请码已过期"},
            {-41011, "邀请码已被使用"}, {-41012, "用户已存在"}, {-41020, "授权码已过期"}, {-41021, "授权码已使用"},
            {-41031, "用户被禁止绑定设备（尝试错误SN次数过多）"}, {-42025, "磁盘可用空间不足"},
            {-42100, "文件正在使用"}, {-43004, "无效的备份目录"}, {-45001, "设备已存在"}, {-45002, "设备已绑定"},
            {-45004, "设备不存在"}, {-45005, "设备Kavro网离线"}, {-45006, "无效的设备SN"},
            {-45007, "设备未曾注册过"}, {-45008, "设备用户数量已达到上限"}, {-46001, "Kavro网服务器返回错误"},
            {-47001, "小米SDK服务器返回错误"}, {-47002, "无效的小米授权码"}, {-47003, "无效的小米RefreshToken"},
            {-48001, "百度网盘AccessToken无效"}, {-48002, "设备已绑定百度网盘"}, {-48003, "设备未绑定百度网盘"},
            {-48004, "设备绑定的百度网盘账号与提交的账号不一致"}, {-48011, "设备未注册到百度网盘"},
            {-48012, "超过每个用户能绑定最大设备数限制"}, {-48013, "超过每个设备能绑定最大用户数限制"},
            {-1001, "网络异常"},
        };
        // The rows hold UTF-8 char pointers, so the text is converted here. The code doubles as
        // the row name, which lets a failing lookup name its code.
        for (const auto &row : rows)
            QTest::newRow(QByteArray::number(row.code).constData()) << row.code << QString::fromUtf8(row.text);
    }
    void everyRow()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(ErrorCodeText(code), text);
    }

    void tableShape()
    {
        int count = 0;
        const ErrorCodeEntry *table = ErrorCodeTable(&count);
        // One more than the 52 codes listed in everyRow_data, because code 0 stands at index 0 and
        // again at index 5. Adding or moving a table entry means changing these positions too.
        QCOMPARE(count, 53);
        QCOMPARE(table[0].code, 0);
        QCOMPARE(table[5].code, 0);
        QCOMPARE(table[52].code, -1001);
    }

    void unknownCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("6") << 6;
        QTest::newRow("-45301") << -45301;
        QTest::newRow("-1") << -1;
        QTest::newRow("max") << INT_MAX;
    }
    void unknownCodes()
    {
        QFETCH(int, code);
        // The fallback is the same text that -40000 has.
        QCOMPARE(ErrorCodeText(code), QStringLiteral("请求失败"));
    }
};

QTEST_GUILESS_MAIN(ErrorCodeTest)
#include "ErrorCodeTest.moc"
