/*
 * Maps package state codes to a log name, to a name shown to the user, and to whether the tasks
 * fetch data in that state; codes without a case give null.
 */
#include "app/package_state.h"

// PACKAGE_INSTALLING and PACKAGE_EXITED have no log name and give null just as unused codes do, so
// a caller must test the result before printing it.
const char *PackageStateLogName(uint32_t state)
{
    switch (state) {
    case PACKAGE_BACK:
        return "back";
    case PACKAGE_READY:
        return "ready";
    case PACKAGE_PREPARING:
        return "preparing";
    case PACKAGE_DOWNLOADING:
        return "downloading";
    case PACKAGE_PAUSE:
        return "pause";
    case PACKAGE_RESUME:
        return "resume";
    case PACKAGE_FAILED:
        return "failed";
    case PACKAGE_FINISHED:
        return "finished";
    case PACKAGE_MD5_CHECKING:
        return "md5checking";
    case PACKAGE_CHECK_RECOVER:
        return "checkrecover";
    case PACKAGE_CHECK_FINISHED:
        return "checkfinished";
    case PACKAGE_RECOVER:
        return "recover";
    case PACKAGE_RELOAD:
        return "reload";
    default:
        return nullptr;
    }
}

const char *PackageStateShownName(uint32_t state)
{
    switch (state) {
    case PACKAGE_BACK:
        return "空间不足";
    case PACKAGE_READY:
        return "未开始";
    case PACKAGE_PREPARING:
        return "准备下载";
    case PACKAGE_DOWNLOADING:
        return "下载中";
    case PACKAGE_PAUSE:
        return "已暂停";
    case PACKAGE_RESUME:
        return "继续下载";
    case PACKAGE_FAILED:
        return "下载失败";
    case PACKAGE_FINISHED:
        return "下载完成";
    case PACKAGE_MD5_CHECKING:
        return "文件验证中";
    case PACKAGE_CHECK_RECOVER:
        return "修复中";
    case PACKAGE_CHECK_FINISHED:
        return "验证通过";
    case PACKAGE_INSTALLING:
        return "启动安装";
    case PACKAGE_RECOVER:
        return "恢复下载";
    case PACKAGE_RELOAD:
        return "续传中";
    case PACKAGE_EXITED:
        return "已退出";
    default:
        return nullptr;
    }
}

// READY, BACK, PAUSE, FAILED, FINISHED and every checking state count as not fetching; only these
// five do.
bool IsFetchingState(uint32_t state)
{
    return state == PACKAGE_PREPARING || state == PACKAGE_DOWNLOADING || state == PACKAGE_RESUME ||
           state == PACKAGE_RECOVER || state == PACKAGE_RELOAD;
}
