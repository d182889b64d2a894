#pragma once
// The URL schemes (and module names, which libVLC also accepts as schemes) of every libVLC 3 access
// and access_demux module we know of, on Linux, Windows and macOS: local files and folders,
// devices, capture, discs, raw sockets, other network protocols and libVLC's own pseudo-inputs.
// The stream guard registers itself for all of them, so that none of those modules is ever tried.
// http and https are the only schemes left to the engine's real modules.

#include <cstddef>
#include <string_view>

namespace kestro::stream_guard {

inline constexpr const char* BLOCKED_SCHEMES[] = {
    // local files, folders, descriptors, archives, memory
    "file", "fd", "stream", "directory", "dir", "filesystem", "concat", "concast", "list",
    "attachment", "imem", "imem_access", "mem", "shm", "zip", "unzip", "rar", "archive",
    // libVLC's pseudo-inputs (vlc://quit and the like)
    "vlc", "dummy", "idummy", "timecode",
    // discs
    "dvd", "dvdnav", "dvdread", "dvdsimple", "bluray", "libbluray", "cdda", "cddasimple",
    "access_cdda", "vcd", "svcd", "vcdx", "dcp",
    // capture devices: video, audio, screen, broadcast cards
    "v4l", "v4l2", "v4l2c", "radio", "alsa", "access_alsa", "pulse", "pulsesrc", "pulseaudio", "pa",
    "jack", "access_jack", "oss", "access_oss", "sndio", "screen", "xcb_screen", "dshow", "wasapi",
    "avcapture", "avaudiocapture", "qtcapture", "qtsound", "decklink", "dc1394", "dv1394", "dv",
    "raw1394", "linsys_hdsdi", "linsys-hdsdi", "linsys_sdi", "linsys-sdi", "eyetv", "vdr", "dtv",
    "bda", "tv", "dvb", "dvb-c", "dvb-s", "dvb-s2", "dvb-t", "dvb-t2", "qpsk", "cable", "cqam",
    "isdb-c", "isdb-s", "isdb-t", "satellite", "terrestrial", "atsc", "usdigital",
    // sockets and protocols other than http(s)
    "udp", "udp4", "udp6", "udpstream", "udplite", "rtp", "rtp4", "rtp6", "rtptcp", "dccp", "tcp",
    "amt", "srt", "rist", "librist", "tr06", "ftp", "ftps", "ftpes", "sftp", "smb", "smb2", "cifs",
    "dsm", "nfs", "mms", "mmsh", "mmst", "mmsu", "access_mms", "rtsp", "rtsps", "pnm", "realrtsp",
    "access_realrtsp", "live", "live555", "sdp", "satip", "upnp", "upnps", "mtp", "access_mtp",
    "vnc", "rdp", "avio", "rtmp", "rtmpe", "rtmps", "rtmpt", "rtmpte", "rtmpts",
    // http's own aliases, which take any host and port like http itself but are not http(s)
    "unsv", "itpc", "icyx", "access"};

// The only schemes the engine may open. The compare is its own rather than the catalogue's
// ascii_iequals: the plug-in is built apart and links nothing of ours.
inline bool allowed_scheme(std::string_view scheme) {
  auto lower_equals = [scheme](std::string_view word) {
    if (scheme.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = scheme[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  return lower_equals("http") || lower_equals("https");
}

// The name under which the guard shows in the engine's list of audio filters: the proof that an
// engine instance has loaded it.
inline constexpr std::string_view GUARD_MODULE_NAME = "kestro_stream_guard";

}  // namespace kestro::stream_guard
