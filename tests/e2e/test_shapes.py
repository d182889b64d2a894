"""Each stream shape of the collection plays in the real window, seen and heard, one channel after
another with the next-channel key: live HLS behind a master playlist, HLS with fMP4 and with AES-128
segments, AAC and MP3 alone, HEVC in MPEG-TS and a redirect to it. Between them hostile streams:
the DASH manifest that crashes libVLC, an xz-compressed stream and a location that forces the
dump demuxer; the window lives on and the next channel plays.

Seen: the video area shows the clip's colour bars, at the picture's 4:3 shape with black bars
beside it. Heard: the window's sound goes to ALSA's file plugin (a file each time the output is
opened, which it is for each channel), and each channel's files hold its tone. A stream without
video leaves the video area black. HTTPS is left to the engine test: the program trusts only the
system's authorities. The clips (160x120, made with ffmpeg) are cached in the build folder.
"""

import os
import shutil
import subprocess
import urllib.parse

import harness
from harness import E2ETest, log, picture_stats, tool, wait_for

SECOND = 48000  # frames of the window's output
SHAPES = [
    # (row name, what the picture shows: a 4:3 picture or nothing)
    ("01 Live HLS Master", True),
    ("02 Live HLS fMP4", True),
    ("03 Live HLS AES", True),
    ("04 Radio AAC", False),
    ("05 Radio MP3", False),
    ("06 HEVC TS", True),
    ("07 Redirect", True),
]
# Each followed by a channel that must play. The forced dump demuxer's location does not start
# with http:// or https://: no player is started for it, and nothing is asked for or written.
HOSTILE = ["08 Crashing DASH", "10 XZ Stream"]
REFUSED = {"12 Forced Dump": ("/clip.ts", "stream-demux.dump")}


def ffmpeg(*args):
    subprocess.run([tool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-y"] + list(args),
                   check=True, timeout=120)


def make_clips(out):
    """The shapes' clips in `out`, made once per build folder: HLS and HEVC 10 s, audio 2 s."""
    done = os.path.join(out, "done")
    if os.path.exists(done):
        return
    os.makedirs(out, exist_ok=True)

    def at(name):
        return os.path.join(out, name)

    picture = ["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10"]
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10"]
    h264_aac = ["-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-g", "25", "-sc_threshold", "0", "-b:v", "150k",
                "-c:a", "aac", "-b:a", "48k", "-ac", "1"]

    def hls(name, extra, segments, size="160x120"):
        ffmpeg(*(["-f", "lavfi", "-i", "testsrc2=size=%s:rate=25:duration=10" % size] + tone +
                 h264_aac + ["-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"] + extra +
                 ["-hls_segment_filename", at(segments), at(name + ".m3u8")]))

    hls("low", [], "low%d.ts")
    hls("high", [], "high%d.ts", "320x240")
    with open(at("master.m3u8"), "w", encoding="utf-8") as f:
        f.write("#EXTM3U\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=250000,RESOLUTION=160x120\n"
                "/live/low.m3u8?window=2\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=450000,RESOLUTION=320x240\n"
                "/live/high.m3u8?window=2\n")
    hls("fmp4", ["-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "fmp4-init.mp4"],
        "fmp4-%d.m4s")
    with open(at("aes.key"), "w", encoding="utf-8") as f:
        f.write("0123456789abcdef")
    with open(at("aes.keyinfo"), "w", encoding="utf-8") as f:
        f.write("aes.key\n%s\n00112233445566778899aabbccddeeff\n" % at("aes.key"))
    hls("aes", ["-hls_key_info_file", at("aes.keyinfo")], "aes%d.ts")
    short_tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"]
    ffmpeg(*(short_tone + ["-c:a", "aac", "-b:a", "256k", "-f", "adts", at("audio.aac")]))
    ffmpeg(*(short_tone + ["-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0",
                           at("audio.mp3")]))
    ffmpeg(*(picture + tone + ["-map", "0:v", "-map", "1:a", "-c:v", "libx265", "-preset",
                               "ultrafast", "-x265-params", "log-level=error:keyint=25",
                               "-pix_fmt", "yuv420p", "-b:v", "100k", "-c:a", "aac", "-b:a",
                               "48k", "-ac", "1", "-muxrate", "2000000", "-f", "mpegts",
                               at("hevc.ts")]))
    open(done, "w").close()


def loud_frames(paths):
    """Frames of S16LE stereo files whose left sample is loud: the clips' tone."""
    loud = 0
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        samples = memoryview(data[:len(data) // 4 * 4]).cast("h")
        loud += sum(1 for i in range(0, len(samples), 2) if abs(samples[i]) > 1000)
    return loud


def lit_extent(shot, rect):
    """The first and last lit column and row of rect, each along nine lines across it (the test
    picture has dark patches): where the picture is, the black bars outside it."""
    x, y, w, h = rect
    cols = [c for c in range(x, x + w)
            if any(max(shot.px(c, y + h * k // 10)) > 60 for k in range(1, 10))]
    rows = [r for r in range(y, y + h)
            if any(max(shot.px(x + w * k // 10, r)) > 60 for k in range(1, 10))]
    return (cols[0], cols[-1], rows[0], rows[-1]) if cols and rows else None


class Shapes(E2ETest):

    served = {"/iptv/countries/in.m3u": "shapes.m3u"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        streams = os.path.join(cls.workdir, "streams")
        cache = os.path.join(harness.BUILD or cls.workdir, "e2e-cache", "shapes")
        make_clips(cache)
        for name in os.listdir(cache):
            shutil.copy(os.path.join(cache, name), streams)
        shutil.copy(os.path.join(harness.SOURCE, "tests", "data", "clip.ts"), streams)
        # The redirect's target, percent-encoded in the playlist.
        encoded = urllib.parse.quote(cls.streams.origin, safe="").encode()
        host_port = cls.streams.origin.split("://", 1)[1].encode()
        for path, body in cls.playlists.bodies.items():
            cls.playlists.bodies[path] = body.replace(b"@STREAM_ENCODED@", encoded).replace(
                b"@HOSTPORT@", host_port)
        cls.sound = os.path.join(cls.workdir, "sound")
        os.makedirs(cls.sound)
        cls.alsa = os.path.join(cls.workdir, "alsa-file.conf")
        with open(cls.alsa, "w", encoding="utf-8") as f:
            f.write('pcm.!default {\n  type plug\n'
                    '  slave { pcm "tap" format S16_LE rate 48000 channels 2 }\n}\n'
                    'pcm.tap {\n  type file\n  slave.pcm { type null }\n'
                    '  file "%s"\n  format "raw"\n  truncate false\n}\n'
                    % os.path.join(cls.sound, "heard.raw"))

    def heard_files(self):
        return sorted(os.path.join(self.sound, n) for n in os.listdir(self.sound))

    def keep_shot(self, shot, name, rect):
        """The video area of each channel, kept for whoever looks at the walk later."""
        folder = os.path.join(harness.ARTIFACTS, "shapes.walk")
        os.makedirs(folder, exist_ok=True)
        shot.save(os.path.join(folder, name.replace(" ", "-") + ".png"), rect)

    def check_seen_and_heard(self, name, picture, area, before):
        """The channel just started shows its picture (or none) in the video area `area`, and
        plays its tone."""
        video = (area[0] + 12, area[1] + 12, area[2] - 24, area[3] - 24)  # clear of the edges
        if picture:
            self.assert_picture(video, name)
            seen = []

            def settled():
                # The first pictures of a stream whose visible size the player cannot guess from
                # its decoder's buffer (160x120 in a 160x130 buffer) come at the buffer's shape,
                # until the player has read the visible size: wait for the stream's own shape.
                shot = self.x.shot(name)
                extent = lit_extent(shot, area)
                if extent is None:
                    return None
                left, right, top, bottom = extent
                seen.append((right - left + 1, bottom - top + 1, left - area[0],
                             area[0] + area[2] - 1 - right))
                return shot if abs(seen[-1][0] / seen[-1][1] - 4 / 3) <= 0.03 else None

            shot = wait_for(settled, 5, interval=0.2)
            self.assertTrue(seen, "%s: no picture in the video area" % name)
            width, height, left_bar, right_bar = seen[-1]
            log("%s: picture %dx%d in a video area of %dx%d, bars of %d and %d px beside it%s"
                % (name, width, height, area[2], area[3], left_bar, right_bar,
                   "" if len(seen) == 1 else " (first %dx%d)" % seen[0][:2]))
            # The area is wider than 4:3: the picture fills its height, black bars beside it.
            self.assertIsNotNone(shot, "%s: not shown at 4:3" % name)
            self.shots.append(shot)
            self.assertGreaterEqual(height, area[3] - 2, name)
            self.assertGreater(min(left_bar, right_bar), 5, "%s: no black bar beside it" % name)
            self.assertLessEqual(abs(left_bar - right_bar), 2, "%s: not centred" % name)
            # And it plays: the clip's counter and moving shapes change the picture.
            still = shot.crop(*video)
            self.assertTrue(wait_for(lambda: self.x.shot(name).crop(*video) != still, 5),
                            "%s: the picture stands still" % name)
        else:
            # Nothing to show: the area stays black while the sound plays.
            shot = self.x.shot(name)
            self.shots.append(shot)
            lit, _ = picture_stats(shot, *video)
            log("%s: %.0f%% of the video area lit" % (name, lit * 100))
            self.assertLess(lit, 0.05, "%s: a picture shows for a stream without video" % name)
        self.keep_shot(shot, name, area)
        new = lambda: [f for f in self.heard_files() if f not in before]  # noqa: E731
        heard = wait_for(lambda: loud_frames(new()) >= SECOND and loud_frames(new()), 15)
        log("%s: %s loud frames heard" % (name, heard))
        self.assertTrue(heard, "%s: its tone was not heard (%d loud frames)"
                        % (name, loud_frames(new())))

    def test_each_shape_seen_and_heard_and_the_window_outlives_hostile_streams(self):
        app = self.start_app(extra_env={"ALSA_CONFIG_PATH": self.alsa})
        _, _, lay = self.layout(app)
        names = self.fixture_names("shapes.m3u")
        with open(os.path.join(harness.FIXTURES, "shapes.m3u"), encoding="utf-8") as f:
            paths = [line.strip().replace("@STREAM@", "").split("?")[0]
                     for line in f if line.strip() and not line.startswith("#")]
        self.assertEqual(len(paths), len(names))
        rows = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
            lay.list_rows(self.shot("list"))), 10)
        self.assertTrue(rows, "the list did not fill")
        x0, y0, w0, h0 = lay.video_rect(inset=0)
        area = (x0 + 1, y0, w0 - 1, h0)  # right of the panel's border, the whole video area

        for index, name in enumerate(names):
            before = self.heard_files()
            served = len(self.streams.paths())
            if index == 0:
                self.x.click(*lay.row_center(rows, 0))
            else:
                # The next channel: in the list Right scrolls sideways, then plays the channel
                # after the one playing (Down would move the list's row too, and play the one
                # after that).
                self.x.key("Right")
            if name in REFUSED:
                log("%s: started" % name)
                continue
            self.assertTrue(wait_for(lambda: any(p.split("?")[0] == paths[index]
                                                 for p in self.streams.paths()[served:]), 10),
                            "%s was not asked for" % name)
            if name in HOSTILE:
                # Asked for; the window lives on, whatever the player did with it, and the next
                # channel shows that playing goes on.
                self.assertIsNone(app.proc.poll(), "the window ended after %s" % name)
                log("%s: asked for, window alive" % name)
                continue
            picture = dict(SHAPES).get(name, True)
            self.check_seen_and_heard(name, picture, area, before)
            self.assertIsNone(app.proc.poll(), "the window ended")

        # The refused locations, once a channel has played after each: nothing asked, nothing
        # written where the player was started from.
        for name, (path, dump) in REFUSED.items():
            self.assertNotIn(path, self.streams.paths(), name)
            self.assertFalse(os.path.exists(os.path.join(self.run_dir, dump)), name)
            log("%s: nothing asked for, no %s" % (name, dump))
        status, seconds = app.close()
        self.assertEqual(status, 0, "exit status after %.1f s" % seconds)


if __name__ == "__main__":
    harness.main()
