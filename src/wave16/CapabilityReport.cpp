// The report of what the audio layer says about every device.
//
// A query that fails contributes no number: its counts drive no loop and its
// volume is not printed; the line says what could not be read instead.
#include <cstdio>

#include "CapabilitiesForm/TForm2.h"
#include "audio/service.h"
#include "shared/AudioText.h"
#include "shared/Convert.h"
#include "wave16/TForm1.h"

namespace {
// Lines added before the first section heading; the warning about an incomplete listing is
// inserted at this index, right after them.
constexpr int kIntroductionLines = 2;
}  // namespace

void TForm1::Devicecapabilities1Click(QObject* Sender) {
    (void)Sender;
    // Without the report window there is nowhere to write, so the command does nothing.
    if (Form2 == nullptr) return;
    TForm2::MemoLines lines = Form2->Lines();
    // Scratch for the snprintf lines; a longer line is cut at 255 bytes.
    char line[256];

    // Each run replaces the previous report rather than appending to it.
    lines.Clear();
    lines.Add(QStringLiteral(
        "The following information reveals how Windows' audio API views the audio capabilities of "
        "your computer. Such information may be useful for debugging purposes."));
    lines.Add(QStringLiteral(
        "For a detailed explanation of what this stuff means, see the Windows Multimedia API "
        "documentation for functions waveInGetDevCaps(), mixerGetDevCaps(), mixerGetLineInfo() "
        "etc., or Google-search for them on MSDN."));

    const UINT outputs = waveOutGetNumDevs();
    lines.Add(QString());
    lines.Add(QStringLiteral("*** waveOut devices ***"));
    // Ids run from 0 to outputs-1; with a count of zero only the heading appears.
    for (UINT id = 0; id < outputs; ++id) {
        WAVEOUTCAPS caps{};
        const MMRESULT queried = waveOutGetDevCapsA(id, &caps, sizeof caps);
        if (queried != MMSYSERR_NOERROR) {
            // Shown as id + 1, so identifier 0 reads as "Output device 1".
            lines.Add(QStringLiteral("Output device %1 (not available)").arg(id + 1));
            lines.Add(QStringLiteral(" - /!\\ Capabilities could not be read: %1")
                          .arg(AudioErrorText(queried)));
            lines.Add(QString());
            continue;
        }
        lines.Add(DeviceNameText(caps.szPname, sizeof caps.szPname));
        const bool volume = caps.dwSupport & WAVECAPS_VOLUME;
        const bool separate = caps.dwSupport & WAVECAPS_LRVOLUME;
        if (volume) {
            lines.Add(separate ? QStringLiteral(" - Supports volume control (L/R independent)")
                               : QStringLiteral(" - Supports volume control"));

            DWORD present = 0;
            QString volumeText;
            // The device identifier goes in the handle's place, which this audio call accepts. A
            // failed read prints "unknown" rather than a stale 0.
            if (waveOutGetVolume(static_cast<HWAVEOUT>(id), &present) != MMSYSERR_NOERROR)
                volumeText = QStringLiteral("unknown");
            else if (separate)
                volumeText = QStringLiteral("L:") + FormatHexAlt(present & 0xFFFFu) +
                             QStringLiteral(" R:") + FormatHexAlt(present >> 16);
            else
                volumeText = FormatHexAlt(present & 0xFFFFu);
            lines.Add(QStringLiteral(" - Present volume: ") + volumeText);
        }
        if (caps.dwSupport & WAVECAPS_SAMPLEACCURATE)
            lines.Add(QStringLiteral(" - Claims sample-accurate position information"));
        else
            lines.Add(
                QStringLiteral(" - /!\\ Does NOT claim sample-accurate position information"));
        lines.Add(QString());
    }

    // For inputs only the name is listed, or a placeholder when the query fails.
    const UINT inputs = waveInGetNumDevs();
    lines.Add(QString());
    lines.Add(QStringLiteral("*** waveIn devices ***"));
    for (UINT id = 0; id < inputs; ++id) {
        WAVEINCAPS caps{};
        if (waveInGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR)
            lines.Add(DeviceNameText(caps.szPname, sizeof caps.szPname));
        else
            lines.Add(QStringLiteral("Input device %1 (not available)").arg(id + 1));
    }

    const UINT mixers = mixerGetNumDevs();
    lines.Add(QString());
    lines.Add(QStringLiteral("*** 'Mixer' devices ***"));
    for (UINT m = 0; m < mixers; ++m) {
        MIXERCAPS caps{};
        if (mixerGetDevCapsA(m, &caps, sizeof caps) != MMSYSERR_NOERROR) {
            lines.Add(
                QStringLiteral("Mixer %1 (not available: its lines could not be read)").arg(m + 1));
            lines.Add(QString());
            continue;
        }
        // The name goes back to UTF-8 for the %s slot. cDestinations, printed here, also bounds
        // the destination loop below.
        std::snprintf(line, sizeof line, "%s  (%i 'destinations')",
                      DeviceNameText(caps.szPname, sizeof caps.szPname).toUtf8().constData(),
                      static_cast<int>(caps.cDestinations));
        lines.Add(QString::fromUtf8(line));

        for (DWORD d = 0; d < caps.cDestinations; ++d) {
            MIXERLINE destination{};
            // cbStruct must hold the structure's size before mixerGetLineInfoA is called, or the
            // call is refused.
            destination.cbStruct = sizeof destination;
            destination.dwDestination = d;
            destination.dwSource = 0;
            // The DESTINATION flag selects the line by dwDestination alone; MIXER_OBJECTF_MIXER
            // marks m as a mixer identifier, not a handle.
            if (mixerGetLineInfoA(m, &destination,
                                  MIXER_GETLINEINFOF_DESTINATION | MIXER_OBJECTF_MIXER) !=
                MMSYSERR_NOERROR) {
                lines.Add(
                    QStringLiteral(" Destination %1 (not available: its sources could not be read)")
                        .arg(d + 1));
                // Skipping here also skips the source loop, because cConnections was never filled
                // in.
                continue;
            }
            // Only two component types get a tag; every other destination prints an empty string
            // in that slot.
            const char* type = "";
            if (destination.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
                type = "*DST_WAVEIN*";
            if (destination.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS)
                type = "*DST_SPEAKERS*";
            std::snprintf(
                line, sizeof line, " %s  %s:  (%i 'connections')  %i Controls",
                DeviceNameText(destination.szName, sizeof destination.szName).toUtf8().constData(),
                type, static_cast<int>(destination.cConnections),
                static_cast<int>(destination.cControls));
            lines.Add(QString::fromUtf8(line));

            for (DWORD s = 0; s < destination.cConnections; ++s) {
                MIXERLINE source{};
                source.cbStruct = sizeof source;
                source.dwDestination = d;
                source.dwSource = s;
                // The SOURCE flag selects the line by both dwDestination and dwSource, so each
                // source is read under its own destination.
                if (mixerGetLineInfoA(m, &source,
                                      MIXER_GETLINEINFOF_SOURCE | MIXER_OBJECTF_MIXER) !=
                    MMSYSERR_NOERROR) {
                    lines.Add(QStringLiteral("  i/p (source %1 not available)").arg(s + 1));
                    continue;
                }
                std::snprintf(
                    line, sizeof line, "  i/p %s  [%i channels]",
                    DeviceNameText(source.szName, sizeof source.szName).toUtf8().constData(),
                    static_cast<int>(source.cChannels));
                lines.Add(QString::fromUtf8(line));
            }
        }
        // A blank line separates each mixer's block from the next.
        lines.Add(QString());
    }

    // Known only once everything was asked; said where it is read first.
    if (audio::listingIncomplete())
        lines.Insert(kIntroductionLines, QStringLiteral("The sound server did not answer; the "
                                                        "lists below may be incomplete."));

    // The report is shown only once every line, including any inserted warning, is in place.
    Form2->ShowModal();
}
