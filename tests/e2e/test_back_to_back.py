"""Clients that upload one file per FTP session and connect again at once,
while printers send raw and whole-file documents to the same receiver: no
connection is turned away or closed without a greeting, every upload is
stored once, and the receive log names exactly the files in the folder.

QB_BACK_TO_BACK_SECONDS sets how long the clients keep going (default 15;
120 is the long run)."""
import os
import subprocess
import tempfile
import threading
import time
import unittest

from receiver import Receiver, SENDSCAN

FTP_PORT = 2123
FTP_CLIENTS = 3
PRINTERS = 6
SECONDS = float(os.environ.get("QB_BACK_TO_BACK_SECONDS", "15"))


class BackToBack(unittest.TestCase):
    def test_reconnecting_uploaders_beside_printers(self):
        receiver = Receiver(settings="[MANAGEMENT]\nFtpPort=%d\nFTP_Support=1\nFTPS_Support=0\n"
                                     "OverWrite=0\nMaxConnectNum=100\nList=100000\n" % FTP_PORT)
        ftp_folder = os.path.join(receiver.root, "srv", "uploads")
        scan_folder = os.path.join(receiver.root, "srv", "scans")
        os.makedirs(ftp_folder)
        os.makedirs(scan_folder)
        with open(os.path.join(receiver.data, "tvscan_f.bin"), "w") as handle:
            handle.write("1;%s;Uploads;1234;\n2;%s;Scans;;\n" % (ftp_folder, scan_folder))
        with receiver, tempfile.TemporaryDirectory() as scratch:
            document = os.path.join(scratch, "scan.pdf")
            made = subprocess.run([SENDSCAN, "make-pdf", document], capture_output=True, text=True)
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            deadline = time.time() + SECONDS
            failures = []
            uploads = []
            lock = threading.Lock()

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
                         "-T", document,
                         "ftp://printer:1234@127.0.0.1:%d/1/%s" % (FTP_PORT, name)],
                        capture_output=True, text=True)
                    with lock:
                        if done.returncode != 0:
                            failures.append("upload %s: curl %d %s" % (name, done.returncode, done.stderr))
                        else:
                            uploads.append(name)

            def printer(i):
                sent = 0
                while time.time() < deadline:
                    kind = ["raw", "2"] if (i + sent) % 2 == 0 else ["send", "2", document]
                    sent += 1
                    done = subprocess.run([SENDSCAN, "--timeout", "60", "--source", "127.0.9.%d" % (1 + i),
                                           *kind], capture_output=True, text=True)
                    if done.returncode != 0:
                        with lock:
                            failures.append("printer %d: %s" % (i, done.stdout + done.stderr))

            threads = [threading.Thread(target=uploader, args=(i,)) for i in range(FTP_CLIENTS)]
            threads += [threading.Thread(target=printer, args=(i,)) for i in range(PRINTERS)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(SECONDS + 120)
            self.assertEqual(failures, [])
            self.assertGreater(len(uploads), 0)
            receiver.stop()

            stored = sorted(os.listdir(ftp_folder))
            self.assertEqual(stored, sorted(uploads))  # each once, under its own name
            with open(document, "rb") as handle:
                content = handle.read()
            for name in stored[:50]:
                with open(os.path.join(ftp_folder, name), "rb") as handle:
                    self.assertEqual(handle.read(), content, name)
            scans = [n for n in os.listdir(scan_folder) if not n.startswith(".")]
            with open(os.path.join(receiver.data, "tvscanlog_f.bin"), encoding="utf-8") as handle:
                logged = [line.split(";") for line in handle.read().splitlines() if ";" in line]
            self.assertEqual(sorted(entry[2] for entry in logged if entry[4].endswith("uploads")), stored)
            self.assertEqual(sorted(entry[2] for entry in logged if entry[4].endswith("scans")), sorted(scans))
            print("%d uploads, %d scans in %.0f s" % (len(stored), len(scans), SECONDS))


if __name__ == "__main__":
    unittest.main()
