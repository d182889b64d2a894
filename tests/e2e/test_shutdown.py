"""Closing the main window ends the process promptly with status 0, also while a playlist
download is still trickling in (the server sends one byte a second) and a channel plays."""

import harness
from harness import E2ETest, log, wait_for

IN = "/iptv/countries/in.m3u"
TAMIL = "/iptv/languages/tam.m3u"


class Shutdown(E2ETest):

    def close_during_trickle(self, app, path):
        server = self.playlists
        total = len(server.bodies[path])
        sent = wait_for(lambda: server.trickling.get(path, 0) >= 3 and server.trickling[path], 10)
        self.assertTrue(sent, "the download of %s never got going" % path)
        self.assertLess(server.trickling.get(path, total), total)
        log("%s: %d of %d bytes sent, still trickling" % (path, server.trickling[path], total))
        status, seconds = app.close()
        log("closed: exit status %s after %.2f s" % (status, seconds))
        self.assertIsNotNone(status, "the process did not end within 8 s of the close")
        self.assertEqual(status, 0)
        self.assertLess(seconds, 5.0)
        self.assertIn(path, server.trickling, "the download had ended before the process did")

    def test_1_first_download_trickling(self):
        self.playlists.trickle = {IN}
        app = self.start_app()
        app.wait_shown()
        self.shots.append(self.x.shot("shown"))
        self.close_during_trickle(app, IN)

    def test_2_playing_and_reloading(self):
        self.playlists.trickle = {TAMIL}
        app = self.start_app()
        _, _, lay = self.layout(app)
        rows = wait_for(lambda: lay.list_rows(self.shot("list")), 8)
        self.assertTrue(rows, "the list stayed empty")
        before = len(self.streams.paths())
        self.x.click(*lay.row_center(rows, 0))
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 0), before))
        self.assert_picture(lay.video_rect(), "playing")
        self.x.click(*lay.chooser_center())
        self.assertTrue(wait_for(lambda: [i for _, i in self.x.program_windows()
                                          if i["override_redirect"] and i["h"] > 100], 8),
                        "the chooser's list did not open")
        self.x.key("Down", "Down", "Down", "Return")  # Tamil
        self.close_during_trickle(app, TAMIL)


if __name__ == "__main__":
    harness.main()
