// The integer types of the waveform-audio vocabulary and the result codes
// every floor of the audio layer answers with. The codes carry texts
// (waveOutGetErrorTextA), so backends report in them too.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using MMRESULT = std::uint32_t;
using MMVERSION = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using LPSTR = char*;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;         // unspecified error
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;   // device identifier out of range
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;    // driver failed enable
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;     // device already allocated (busy)
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;   // invalid handle
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;      // no sound system / no device
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;         // out of memory
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;  // function not supported
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;     // no text for this error code
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;    // invalid flag
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;   // invalid parameter
inline constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;   // device gone while in use
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;      // format not supported
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;   // still something playing
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;     // header not prepared
inline constexpr MMRESULT MIXERR_INVALLINE = 1024;    // no such mixer line
