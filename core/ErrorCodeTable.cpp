/*
 * Translates numeric error codes into the Chinese messages users see, from one constant array
 * filled during static initialization. ErrorCodeText searches that array, while ErrorCodeTable
 * exposes it for callers that walk the entries themselves. Neither function changes the array, so
 * they share it without a lock, but static initializers in other source files must not call them,
 * because the array may not be built yet.
 */
#include "ErrorCodeTable.h"

#include <QObject>

namespace {

// Built once before main; the translator is not installed yet, so tr() returns the literals.
const ErrorCodeEntry kTable[] = {
    {0, QObject::tr("没有错误")},
    {7, QObject::tr("网络异常")},
    {18, QObject::tr("网络异常")},
    {28, QObject::tr("请求超时")},
    {52, QObject::tr("网络异常")},
    {0, QObject::tr("没有错误")},
    {-40000, QObject::tr("请求失败")},
    {-40001, QObject::tr("身份验证失败（未登录）")},
    {-40002, QObject::tr("参数错误")},
    {-40003, QObject::tr("无权限")},
    {-40004, QObject::tr("不存在")},
    {-40005, QObject::tr("已存在")},
    {-40006, QObject::tr("已过期")},
    {-40007, QObject::tr("已取消")},
    {-40008, QObject::tr("请求超时")},
    {-40010, QObject::tr("硬盘未格式化")},
    {-40020, QObject::tr("未检测到新版本")},
    {-40030, QObject::tr("请求太频繁")},
    {-40120, QObject::tr("文件迁移中")},
    {-41001, QObject::tr("用户不存在")},
    {-41002, QObject::tr("用户密码错误")},
    {-41003, QObject::tr("用户已存在")},
    {-41004, QObject::tr("验证码错误")},
    {-41005, QObject::tr("用户被邀请但未注册")},
    {-41006, QObject::tr("用户被禁用")},
    {-41010, QObject::tr("邀请码已过期")},
    {-41011, QObject::tr("邀请码已被使用")},
    {-41012, QObject::tr("用户已存在")},
    {-41020, QObject::tr("授权码已过期")},
    {-41021, QObject::tr("授权码已使用")},
    {-41031, QObject::tr("用户被禁止绑定设备（尝试错误SN次数过多）")},
    {-42025, QObject::tr("磁盘可用空间不足")},
    {-42100, QObject::tr("文件正在使用")},
    {-43004, QObject::tr("无效的备份目录")},
    {-45001, QObject::tr("设备已存在")},
    {-45002, QObject::tr("设备已绑定")},
    {-45004, QObject::tr("设备不存在")},
    {-45005, QObject::tr("设备Kavro网离线")},
    {-45006, QObject::tr("无效的设备SN")},
    {-45007, QObject::tr("设备未曾注册过")},
    {-45008, QObject::tr("设备用户数量已达到上限")},
    {-46001, QObject::tr("Kavro网服务器返回错误")},
    {-47001, QObject::tr("小米SDK服务器返回错误")},
    {-47002, QObject::tr("无效的小米授权码")},
    {-47003, QObject::tr("无效的小米RefreshToken")},
    {-48001, QObject::tr("百度网盘AccessToken无效")},
    {-48002, QObject::tr("设备已绑定百度网盘")},
    {-48003, QObject::tr("设备未绑定百度网盘")},
    {-48004, QObject::tr("设备绑定的百度网盘账号与提交的账号不一致")},
    {-48011, QObject::tr("设备未注册到百度网盘")},
    {-48012, QObject::tr("超过每个用户能绑定最大设备数限制")},
    {-48013, QObject::tr("超过每个设备能绑定最大用户数限制")},
    {-1001, QObject::tr("网络异常")},
};

constexpr int kCount = int(sizeof(kTable) / sizeof(kTable[0]));

}  // namespace

QString ErrorCodeText(int code)
{
    // The codes are not in sorted order (-1001 comes last), so a binary search would miss entries.
    for (int i = 0; i < kCount; ++i) {
        if (kTable[i].code == code)
            return kTable[i].text;
    }
    // The entry for -40000 has this same text, so the message alone cannot tell an unknown code
    // from that one.
    return QStringLiteral("请求失败");
}

const ErrorCodeEntry *ErrorCodeTable(int *count)
{
    // A null count is accepted.
    if (count)
        *count = kCount;
    // The array has static storage and no end marker: callers must not free it and need the count
    // to stop.
    return kTable;
}
