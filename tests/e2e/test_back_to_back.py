"""Clients that upload one file per FTP session and connect again at once,
while printers send raw and whole-file documents to the same receiver: no
connection is turned away or closed without a greeting, every upload is
stored once, and the receive log names exactly the files in the folder.

QB_BACK_TO_BACK_SECONDS sets how long the clients keep going (default 15;
120 is the long run)."""
import os
import subprocess
import time
import unittest

from receiver import SENDSCAN, read_file, run_together
from test_ftp_and_scan_crowd import CrowdReceiver

FTP_PORT = 2123
FTP_CLIENTS = 3
PRINTERS = 6
SECONDS = float(os.environ.get("QB_BACK_TO_BACK_SECONDS", "15"))


class BackToBack(unittest.TestCase):
    def test_reconnecting_uploaders_beside_printers(self):
        receiver = CrowdReceiver(FTP_PORT, 100000, ("uploads", "1234"), ("scans", ""))
        ftp_folder, scan_folder = receiver.folders
        with receiver:
            deadline = time.time() + SECONDS
            uploads = []

            def uploader(i):
                n = 0
                while time.time() < deadline:
                    name = "c%d-%05d.pdf" % (i, n)
                    n += 1
                    # One session per file: connect, log in, STOR, QUIT. The
                    # first two clients share an address: two sessions of
                    # one address are allowed, so a session that has
                    # answered QUIT must not count any more.
                    done = subprocess.run(
                        ["curl", "-sS", "--max-time", "30", "--interface", "127.0.1.%d" % (1 + i // 2),
                         "-T", receiver.document,
                         "ftp://printer:1234@127.0.0.1:%d/1/%s" % (FTP_PORT, name)],
                        capture_output=True, text=True)
                    if done.returncode != 0:
                        receiver.fail("upload %s: curl %d %s" % (name, done.returncode, done.stderr))
                    else:
                        uploads.append(name)

            def printer(i):
                sent = 0
                while time.time() < deadline:
                    kind = ["raw", "2"] if (i + sent) % 2 == 0 else ["send", "2", receiver.document]
                    sent += 1
                    done = subprocess.run([SENDSCAN, "--timeout", "60", "--source", "127.0.9.%d" % (1 + i),
                                           *kind], capture_output=True, text=True)
                    if done.returncode != 0:
                        receiver.fail("printer %d: %s" % (i, done.stdout + done.stderr))

            run_together([(uploader, FTP_CLIENTS), (printer, PRINTERS)], SECONDS + 120)
            self.assertEqual(receiver.failures, [])
            self.assertGreater(len(uploads), 0)
            receiver.stop()

            stored = sorted(os.listdir(ftp_folder))
            self.assertEqual(stored, sorted(uploads))  # each once, under its own name
            for name in stored[:50]:
                self.assertEqual(read_file(os.path.join(ftp_folder, name), True), receiver.content, name)
            scans = [n for n in os.listdir(scan_folder) if not n.startswith(".")]
            self.assertEqual(receiver.logged(ftp_folder), stored)
            self.assertEqual(receiver.logged(scan_folder), sorted(scans))
            print("%d uploads, %d scans in %.0f s" % (len(stored), len(scans), SECONDS))


if __name__ == "__main__":
    unittest.main()
