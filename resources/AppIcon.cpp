#include "resources/AppIcon.h"

#include <QSize>
#include <QString>
#include <mutex>

// Q_INIT_RESOURCE declares the registration function of resources.qrc, which
// lives in the global namespace, so it must be called from there.
static void registerBundledResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace resources {

void InitResources()
{
    static std::once_flag registered;
    std::call_once(registered, registerBundledResources);
}

QIcon AppIcon()
{
    InitResources();
    QIcon icon;
    for (const int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace resources
