#include "link_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

extern char** environ;

LinkProcess::~LinkProcess() {
  if (pid > 0) FinishLink(this, 3000);
}

bool StartLink(int speaker, int microphone, int number, const std::string& target,
               const std::vector<std::string>& environment, const std::string& directory,
               const std::string& name, LinkProcess* out) {
  return StartProgram({LINKCTL_PROGRAM, std::to_string(speaker), std::to_string(microphone),
                       std::to_string(number), target},
                      environment, directory, name, out);
}

bool StartProgram(std::vector<std::string> words, const std::vector<std::string>& environment,
                  const std::string& directory, const std::string& name, LinkProcess* out) {
  int pipeFds[2];
  if (words.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  out->outputPath = directory + "/" + name + ".stdout";
  out->errorPath = directory + "/" + name + ".stderr";
  // An addition replaces an inherited variable of its name: getenv finds the
  // first, so one left in would win (a user's HOME or PULSE_SERVER over the
  // test's own).
  auto added = [&](const char* entry) {
    for (const std::string& variable : environment) {
      const size_t name = variable.find('=') + 1;
      if (name > 0 && std::strncmp(entry, variable.c_str(), name) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "COM_CLASS_PATH=", 15) != 0 &&
        std::strncmp(*entry, "AUDIOLINK_", 10) != 0 && !added(*entry)) {
      variables.push_back(*entry);
    }
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> argv, envp;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // Opened (and emptied) here, so that what a run before left is gone by the
  // time the caller looks.
  const int output = open(out->outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int error = open(out->errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = output >= 0 && error >= 0 ? fork() : -1;
  if (pid == 0) {
    dup2(pipeFds[0], 0);
    dup2(output, 1);
    dup2(error, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  for (int fd : {output, error, pipeFds[0]}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) {
    close(pipeFds[1]);
    return false;
  }
  out->pid = pid;
  out->input = pipeFds[1];
  return true;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

int64_t SendWord(LinkProcess* link, const std::string& word) {
  const std::string line = word + "\n";
  const int64_t now = NowNs();
  if (link->input >= 0) {
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] ssize_t written = write(link->input, line.data(), line.size());
  }
  return now;
}

bool AwaitStarted(LinkProcess* link, int timeoutMs) {
  const size_t before = ReadFile(link->outputPath).size();
  const int64_t due = SendWord(link, "GetSpeakerVolume") + int64_t{timeoutMs} * 1000000;
  while (NowNs() < due) {
    const std::string output = ReadFile(link->outputPath);
    if (output.size() > before && output.back() == '\r') return true;
    SleepMs(1);
  }
  return false;
}

bool SuspendLink(LinkProcess* link) {
  return link->pid > 0 && kill(link->pid, SIGSTOP) == 0;
}

bool ResumeLink(LinkProcess* link) {
  return link->pid > 0 && kill(link->pid, SIGCONT) == 0;
}

bool InterruptLink(LinkProcess* link) {
  return link->pid > 0 && kill(link->pid, SIGINT) == 0;
}

int FinishLink(LinkProcess* link, int timeoutMs) {
  if (link->input >= 0) close(link->input);
  link->input = -1;
  if (link->pid <= 0) return -1;
  // A child left stopped (a test that failed mid-suspension) could not end.
  ResumeLink(link);
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (waitpid(link->pid, &status, WNOHANG) == link->pid) {
      link->pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    SleepMs(10);
  }
  kill(link->pid, SIGKILL);
  waitpid(link->pid, &status, 0);
  link->pid = -1;
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::map<std::string, double>> AllStats(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::vector<std::map<std::string, double>> lines;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    std::map<std::string, double>& values = lines.emplace_back();
    std::istringstream fields(line);
    std::string field;
    while (fields >> field) {
      const size_t equals = field.find('=');
      if (equals != std::string::npos) {
        values[field.substr(0, equals)] = std::atof(field.c_str() + equals + 1);
      }
    }
  }
  return lines;
}

std::map<std::string, double> LastStats(const std::string& path) {
  std::vector<std::map<std::string, double>> lines = AllStats(path);
  return lines.empty() ? std::map<std::string, double>{} : lines.back();
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string MakeTempDirectory() {
  char pattern[] = "/tmp/audiolink-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made != nullptr ? made : "/tmp";
}

void SleepMs(int ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}
