// What the FTP server costs, against a reference in the same run:
//   store  [MiB]       a STOR of MiB (default 1024) over loopback with curl,
//                      plain and TLS, to this server and to vsftpd when it
//                      is installed (started here on a throw-away config);
//   lands  [MiB]       the same as a printer's upload really lands: STOR and
//                      QUIT through the scanner server into a destination
//                      folder, until the file is there under its final name,
//                      against vsftpd storing the same file;
//   idle   [N] [s]     N idle control connections (default 20000) held for
//                      s seconds (default 60): the server's CPU and memory;
//   wakeups [N] [s]    N idle sessions (default 100): how often the process
//                      wakes up in s seconds (default 30).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/folders.h"
#include "ftp/ftp_server.h"
#include "ftp/scanner_ftp_server.h"
#include "ftp/ftp_session.h"
#include "platform/env.h"
#include "platform/net.h"
#include "platform/process_stats.h"
#include "platform/tls.h"

namespace {

using Clock = std::chrono::steady_clock;

// Everyone may log in; a stored file is dropped once received, so the
// figures are those of the transport and the receive buffer.
class BenchSession : public qb::FtpSession {
 public:
  using FtpSession::FtpSession;
  bool CheckPassword(const char*, const char*) override { return true; }
  bool MakeLocalPath(const char* name, char* out) override {
    std::snprintf(out, 260, "/nonexistent/%s", name[0] == '/' ? name + 1 : name);
    return true;
  }
  bool OnFileReceived(qb::SaveFile* file) override {
    delete file;
    return true;
  }
};

class BenchServer : public qb::FtpServer {
 public:
  BenchServer() : FtpServer(qb::Env::Default()) {}
  ~BenchServer() override { Stop(); }
  std::unique_ptr<qb::FtpSession> CreateSession(qb::FtpSocket* control) override {
    return std::make_unique<BenchSession>(this, control);
  }
};

std::string g_root;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

void PrepareRoot() {
  char pattern[] = "/var/tmp/qbftpbench.XXXXXX";
  g_root = ::mkdtemp(pattern);
  const std::string data = g_root + "/var/lib/Tovira/Quillbox";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(g_root + "/etc");
  std::filesystem::create_directories(g_root + "/tmp");
  std::filesystem::create_directories(g_root + "/vsftpd/root/up");
  std::filesystem::permissions(g_root + "/vsftpd/root", std::filesystem::perms(0555));
  std::filesystem::permissions(g_root + "/vsftpd/root/up", std::filesystem::perms(0777));
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + g_root +
      "/key.pem -out " + g_root + "/cert.pem >/dev/null 2>&1");
  std::ofstream(data + "/quern.ini") << "[MANAGEMENT]\nFTP_Support=1\nFTPS_Support=1\nSSL_PrivateKey=" << g_root
                                     << "/key.pem\nSSL_CertificateKey=" << g_root
                                     << "/cert.pem\nFTP_SocketTimeOut=3600\nFileTypeCheck=0\n";
  // Destination 1 of the scanner server, without an access code.
  std::filesystem::create_directories(g_root + "/dest1");
  std::ofstream(data + "/tvscan_f.bin") << "1;" << g_root << "/dest1;;;\n";
  ::setenv("QUILLBOX_ROOT", g_root.c_str(), 1);
  ::setenv("TMP", (g_root + "/tmp").c_str(), 1);
  qb::LocateSettingsFile(qb::Env::Default());
  qb::InitTempFolder();
  qb::InitTlsLibrary();
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Seconds curl takes to upload `source` to `url`; the run ends when the
// upload fails (a figure for a failed transfer would mean nothing).
double CurlUpload(const std::string& source, const std::string& url, const std::string& options) {
  const auto started = Clock::now();
  const std::string command = "curl -sS --ftp-pasv " + options + " -T " + source + " '" + url + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "upload failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(started);
}

// The received copy must be whole.
void CheckSize(const std::string& path, int mebibytes) {
  std::error_code error;
  if (std::filesystem::file_size(path, error) != (static_cast<uintmax_t>(mebibytes) << 20)) {
    std::fprintf(stderr, "%s is not the size sent\n", path.c_str());
    std::exit(1);
  }
}

void StartVsftpd(uint16_t port, bool tls) {
  const std::string conf = g_root + (tls ? "/vsftpd-tls.conf" : "/vsftpd.conf");
  std::ofstream out(conf);
  // As root, vsftpd runs as it is deployed: privilege separation, the
  // anonymous user "ftp" in a chroot (and, with TLS, its helper processes).
  // Otherwise it runs as the launching user.
  const bool asDeployed = qb::RunningAsRoot();
  if (asDeployed) {
    std::filesystem::permissions(g_root, std::filesystem::perms(0755));
    Run("chown ftp " + g_root + "/vsftpd/root/up");
  }
  out << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port
      << (asDeployed ? "\nbackground=NO\n" : "\nbackground=NO\nrun_as_launching_user=YES\n")
      << "anonymous_enable=YES\nno_anon_password=YES\n"
         "anon_upload_enable=YES\nwrite_enable=YES\nanon_root="
      << g_root << "/vsftpd/root\nseccomp_sandbox=NO\npasv_min_port=31000\npasv_max_port=31100\n"
      << "xferlog_enable=NO\n";
  if (tls) {
    out << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
           "require_ssl_reuse=NO\nrsa_cert_file="
        << g_root << "/cert.pem\nrsa_private_key_file=" << g_root << "/key.pem\n";
  }
  out.close();
  Run("vsftpd " + conf + " >/dev/null 2>&1 &");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

void StopVsftpd() {
  if (std::system(("pkill -f 'vsftpd " + g_root + "'").c_str()) != 0) {
    std::fprintf(stderr, "vsftpd was not running\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// The one file a landed upload left in the destination folder, removed
// after its size is checked; hidden staging files must all be gone.
void CheckLanded(int mebibytes) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(g_root + "/dest1")) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') {
      std::fprintf(stderr, "%s left behind\n", name.c_str());
      std::exit(1);
    }
    CheckSize(entry.path().string(), mebibytes);
    std::filesystem::remove(entry.path());
    ++files;
  }
  if (files != 1) {
    std::fprintf(stderr, "%d files landed instead of one\n", files);
    std::exit(1);
  }
}

// Each upload starts from a clean page cache (`sync`), and the kinds take
// turns, three rounds, the best of each counted: otherwise the writeback of
// an earlier gigabyte throttles whichever upload comes next. With `landing`
// our side is the scanner server: curl's upload ends after QUIT's reply,
// which comes once the file is committed and durable in its folder.
int Store(int mebibytes, bool landing) {
  const std::string source = g_root + "/source.bin";
  Run("head -c " + std::to_string(static_cast<long long>(mebibytes) << 20) + " /dev/urandom > " + source);
  Run("cat " + source + " > /dev/null");  // in the page cache for every run
  std::unique_ptr<qb::FtpServer> ourServer;
  if (landing) {
    ourServer = std::make_unique<qb::ScannerFtpServer>(qb::ReceiverEvents{}, qb::Env::Default());
  } else {
    ourServer = std::make_unique<BenchServer>();
  }
  qb::FtpServer& server = *ourServer;
  server.SetPort(0);
  server.Start(0);
  const uint16_t port = server.WaitUntilListening(10000);
  const std::string ours = landing ? "ftp://bench:0@127.0.0.1:" + std::to_string(port) + "/1/file.bin"
                                   : "ftp://bench:bench@127.0.0.1:" + std::to_string(port) + "/file.bin";
  const bool reference = std::system("command -v vsftpd >/dev/null 2>&1") == 0;
  const uint16_t vsPlainPort = 30021, vsTlsPort = 30022;
  if (reference) {
    StartVsftpd(vsPlainPort, false);
    StartVsftpd(vsTlsPort, true);
  }
  auto theirs = [](uint16_t vsPort) {
    return "ftp://anonymous:@127.0.0.1:" + std::to_string(vsPort) + "/up/file.bin";
  };
  const std::string received = g_root + "/vsftpd/root/up/file.bin";
  double best[4] = {0, 0, 0, 0};  // MB/s: ours plain, theirs plain, ours TLS, theirs TLS
  double synced[2] = {0, 0};      // vsftpd's plain and TLS, its file then synced
  auto measure = [&](int kind, const std::string& url, const std::string& options) {
    Run("sync");
    const auto started = Clock::now();
    const double rate = mebibytes * 1.048576 / CurlUpload(source, url, options);
    if (kind % 2 == 1) {
      // vsftpd answers before its data is on the disk; what a synced answer
      // would have cost it is the upload plus a sync of the file.
      std::unique_ptr<qb::WritableFile> file;
      if (landing && qb::Env::Default().NewWritableFile(received, qb::CreateMode::kAppend, &file) &&
          file->Sync()) {
        const double durable = mebibytes * 1.048576 / Seconds(started);
        if (durable > synced[kind / 2]) synced[kind / 2] = durable;
      }
      file.reset();
      CheckSize(received, mebibytes);
      std::filesystem::remove(received);
    } else if (landing) {
      CheckLanded(mebibytes);
    }
    if (rate > best[kind]) best[kind] = rate;
  };
  for (int round = 0; round < 3; ++round) {
    measure(0, ours, "");
    if (reference) measure(1, theirs(vsPlainPort), "");
    measure(2, ours, "--ssl-reqd -k");
    if (reference) measure(3, theirs(vsTlsPort), "--ssl-reqd -k");
  }
  std::printf("quillbox  plain %7.1f MB/s   TLS %7.1f MB/s   (%d MiB, curl, best of 3, %s)\n", best[0],
              best[2], mebibytes, landing ? "STOR + QUIT until the file has landed" : "file dropped when received");
  if (landing) {
    // A landed upload is answered only once the file is on the disk, so the
    // disk's own rate for writing and syncing a file of that size bounds it;
    // a server that answers before its data is synced is not bound by it.
    double disk = 0;
    const std::string copy = g_root + "/dest1/.disk-rate";
    for (int round = 0; round < 3; ++round) {
      Run("sync");
      const auto started = Clock::now();
      Run("dd if=" + source + " of=" + copy + " bs=1M conv=fsync status=none");
      const double rate = mebibytes * 1.048576 / Seconds(started);
      if (rate > disk) disk = rate;
      std::filesystem::remove(copy);
    }
    std::printf("disk      plain %7.1f MB/s   (dd conv=fsync of the same file: the ceiling of a synced answer;"
                " quillbox at %.0f %% of it)\n", disk, 100.0 * best[0] / disk);
  }
  if (!reference) {
    std::printf("vsftpd not installed: no reference in this run\n");
    return 0;
  }
  StopVsftpd();
  std::printf("vsftpd    plain %7.1f MB/s   TLS %7.1f MB/s   (%s)\n", best[1], best[3],
              qb::RunningAsRoot() ? "as deployed: privilege separation" : "as the launching user");
  std::printf("ratio     plain %7.2f x      TLS %7.2f x\n", best[0] / best[1], best[2] / best[3]);
  if (landing) {
    std::printf("vsftpd    plain %7.1f MB/s   TLS %7.1f MB/s   (its file synced after the upload: the same promise"
                " as ours)\n", synced[0], synced[1]);
    std::printf("ratio     plain %7.2f x      TLS %7.2f x    (to vsftpd synced)\n", best[0] / synced[0],
                best[2] / synced[1]);
  }
  return 0;
}

// Opens `count` control connections from `first` on (two per source
// address), reads each greeting and holds them for `seconds`: run as a
// process of its own, so that the server's process holds only its side.
int Clients(uint16_t port, int first, int count, int seconds) {
  qb::RaiseDescriptorLimit();
  std::vector<int> sockets;
  for (int i = first; i < first + count; ++i) {
    const uint32_t from = 0x7F000002 + static_cast<uint32_t>(i / 2);
    const int socket = qb::TcpConnect(0x7F000001, port, from);
    if (socket < 0) {
      std::fprintf(stderr, "connect %d failed: error %d\n", i, qb::LastSocketError());
      break;
    }
    sockets.push_back(socket);
  }
  int greeted = 0;
  for (int socket : sockets) {
    char greeting[64];
    if (qb::WaitReadable(socket, 20000) && qb::SockRecv(socket, greeting, sizeof greeting) > 0) ++greeted;
  }
  std::printf("clients %d..%d: %d connected, %d greeted\n", first, first + count - 1,
              static_cast<int>(sockets.size()), greeted);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (int socket : sockets) qb::SockClose(socket);
  return 0;
}

// `count` idle sessions, their clients in two processes of their own (a
// process may hold only so many descriptors).
int Idle(const char* self, int count, int seconds, bool wakeups) {
  const int64_t limit = qb::RaiseDescriptorLimit();
  if (limit < count + 16) {
    std::printf("this system lets a process hold %lld descriptors: %d sessions instead of %d\n",
                static_cast<long long>(limit), static_cast<int>(limit - 16), count);
    count = static_cast<int>(limit - 16);
  }
  BenchServer server;
  server.SetPort(0);
  server.Start(0);
  const uint16_t port = server.WaitUntilListening(10000);
  const int half = count / 2;
  const int hold = seconds + 30;
  Run(std::string(self) + " clients " + std::to_string(port) + " 0 " + std::to_string(half) + " " +
      std::to_string(hold) + " &");
  Run(std::string(self) + " clients " + std::to_string(port) + " " + std::to_string(half) + " " +
      std::to_string(count - half) + " " + std::to_string(hold) + " &");
  const auto deadline = Clock::now() + std::chrono::seconds(25);
  while (server.SessionCount() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t cpuBefore = qb::ProcessCpuMicros();
  const int64_t switchesBefore = qb::VoluntaryContextSwitches();
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = Seconds(started);
  const double cpu = (qb::ProcessCpuMicros() - cpuBefore) / 1e6;
  const int64_t switches = qb::VoluntaryContextSwitches() - switchesBefore;
  std::printf("sessions %d  threads %d  over %.0f s: CPU %.3f s (%.3f %% of one core), resident %.0f MiB\n",
              server.SessionCount(), qb::CountThreads(), wall, cpu, 100.0 * cpu / wall,
              qb::ResidentBytes() / 1048576.0);
  if (wakeups) {
    std::printf("wake-ups %lld in %.0f s (a wake-up per session per 5 s heartbeat would be %d)\n",
                static_cast<long long>(switches), wall, static_cast<int>(count * wall / 5));
  }
  // The clients end on their own after their time; this only hurries them.
  const std::string stopClients = "pkill -f '" + std::string(self) + " clients " + std::to_string(port) + " '";
  if (std::system(stopClients.c_str()) < 0) std::fprintf(stderr, "cannot run pkill\n");
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "store";
  if (what == "clients" && argc > 5) {
    return Clients(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                   std::atoi(argv[5]));
  }
  PrepareRoot();
  int result = 2;
  if (what == "store") {
    result = Store(argc > 2 ? std::atoi(argv[2]) : 1024, false);
  } else if (what == "lands") {
    result = Store(argc > 2 ? std::atoi(argv[2]) : 1024, true);
  } else if (what == "idle") {
    result = Idle(argv[0], argc > 2 ? std::atoi(argv[2]) : 20000, argc > 3 ? std::atoi(argv[3]) : 60, false);
  } else if (what == "wakeups") {
    result = Idle(argv[0], argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 30, true);
  } else {
    std::fprintf(stderr, "usage: qb_bench_ftp_server store [MiB] | lands [MiB] | idle [N] [s] | wakeups [N] [s]\n");
  }
  std::filesystem::permissions(g_root + "/vsftpd/root", std::filesystem::perms(0755));
  std::filesystem::remove_all(g_root);
  return result;
}
