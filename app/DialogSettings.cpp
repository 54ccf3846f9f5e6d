/*
 * Ties each member of DialogSettings to its key in the settings file. One list, visitKeys, is
 * walked by both Load and Save, with a visitor that picks the conversion from the member's type at
 * compile time. Load writes straight into the members, while Save gathers everything in a batch
 * and writes it once at the end.
 */
#include "app/DialogSettings.h"

#include "provisioning/ImageKind.h"
#include "provisioning/MacCounter.h"

#include <type_traits>

namespace {

// Only Load looks at this; Save visits every key whatever its use.
enum class Use {
    ReadAndWrite,
    WriteOnly,  // the file gets it; the dialog never takes it back
    ReadByProbe // the port probe reads it itself, with its own default
};

// Every key of [Config] in the order the file keeps them, with the member
// that holds it.
template <typename Settings, typename Visit> void visitKeys(Settings &s, Visit &&visit)
{
    using provisioning::Describe;
    using provisioning::ImageKind;
    visit(settings::kSerialPortKey, s.m_nPortIndex, Use::ReadByProbe);
    visit(settings::kBaudrateKey, s.m_nBaudIndex, Use::ReadAndWrite);
    visit(settings::kDataBitsKey, s.m_nDataBitsIndex, Use::ReadAndWrite);
    visit(settings::kParityKey, s.m_nParityIndex, Use::ReadAndWrite);
    visit(settings::kStopBitsKey, s.m_nStopBitsIndex, Use::ReadAndWrite);
    visit(settings::kFlowControlKey, s.m_nFlowIndex, Use::ReadAndWrite);
    visit(settings::kUblKey, s.m_strUblPath, Use::WriteOnly);
    visit(Describe(ImageKind::UBoot).settingsKey, s.m_strUBootPath, Use::ReadAndWrite);
    visit(settings::kServerIpKey, s.m_dwServerIp, Use::WriteOnly);
    visit(settings::kBoardIpKey, s.m_dwBoardIp, Use::ReadAndWrite);
    visit(Describe(ImageKind::Kernel).settingsKey, s.m_strKernelPath, Use::ReadAndWrite);
    visit(Describe(ImageKind::Logo).settingsKey, s.m_strLogoPath, Use::ReadAndWrite);
    visit(Describe(ImageKind::Rootfs).settingsKey, s.m_strRootfsPath, Use::ReadAndWrite);
    visit(settings::kBoardTypeKey, s.m_nBoardType, Use::ReadAndWrite);
    visit(settings::kMacKey, s.m_strMacAddress, Use::ReadAndWrite);
}

// The member that keeps each image's path.
constexpr provisioning::PerImage<QString DialogSettings::*> kImagePaths{{{
    &DialogSettings::m_strUBootPath,
    &DialogSettings::m_strKernelPath,
    &DialogSettings::m_strLogoPath,
    &DialogSettings::m_strRootfsPath,
}}};

} // namespace

QString &DialogSettings::ImagePath(provisioning::ImageKind kind)
{
    // The table is indexed by kind, so its rows have to stand in the order of the image kinds.
    // Swapped rows would hand out one image's path for another.
    return this->*kImagePaths[kind];
}

const QString &DialogSettings::ImagePath(provisioning::ImageKind kind) const
{
    return this->*kImagePaths[kind];
}

void DialogSettings::Load()
{
    visitKeys(*this, [](const auto &key, auto &member, Use use) {
        if (use != Use::ReadAndWrite)
            return;
        using Member = std::decay_t<decltype(member)>;
        // For an address the member's present value is passed as the default. The cast back to
        // unsigned undoes the sign Save may have given it.
        if constexpr (std::is_same_v<Member, QString>)
            member = settings::Read(key);
        else if constexpr (std::is_same_v<Member, quint32>)
            member = static_cast<quint32>(settings::Read(key, static_cast<int>(member))); // saved as "%d"
        else
            member = settings::Read(key);
    });
}

base::Result<settings::SavedSettings> DialogSettings::Save(bool withUbl, bool macTypedByUser) const
{
    settings::SettingsBatch batch;
    visitKeys(*this, [&](const auto &key, const auto &member, Use) {
        using Member = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, QString>) {
            // Keys are told apart by their address, which works because visitKeys passes the
            // settings' own objects by reference. A copied key would match neither test.
            if (&key == &settings::kUblKey && !withUbl)
                return;
            if (&key == &settings::kMacKey)
                provisioning::MacCounter::addToSave(batch, member, macTypedByUser);
            else
                batch.add(key, member);
        } else {
            batch.add(key, static_cast<int>(member));
        }
    });
    return batch.write();
}
