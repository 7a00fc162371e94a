#include "Cluster.h"

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Support.h"

namespace tidora::server::test {

namespace {

const std::string kScript = TIDORA_SERVER_SOURCE "/scripts/cluster";

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void RunSql(const std::string& address, const std::string& sql) {
  PGconn* db = PQconnectdb(address.c_str());
  PGresult* result = PQstatus(db) == CONNECTION_OK ? PQexec(db, sql.c_str()) : nullptr;
  const bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
  const std::string error = PQerrorMessage(db);
  PQclear(result);
  PQfinish(db);
  if (!ok) throw std::runtime_error(sql + ": " + error);
}

}  // namespace

std::string ProgramOutput(const std::vector<std::string>& args, std::chrono::seconds limit) {
  TempDir dir;
  const std::string file = dir.Path("out");
  std::vector<std::string> all = {"bash", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "run", file};
  all.insert(all.end(), args.begin(), args.end());
  const int status = RunTool(all, limit);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  if (status != 0)
    throw std::runtime_error(args.front() + " " + (args.size() > 1 ? args[1] : "") + " failed (" +
                             std::to_string(status) + ")");
  return text.str();
}

OwnCluster::OwnCluster() {
  char pattern[] = "/tmp/tidora-cluster-address-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  file_ = pattern;
  if (RunTool({kScript, "start-temp", file_}, std::chrono::seconds(300)) != 0) {
    RunTool({kScript, "stop-temp", file_}, std::chrono::seconds(120));
    std::remove(file_.c_str());
    throw std::runtime_error("the database cluster did not start");
  }
  setenv("TIDORA_TEST_CLUSTER_FILE", file_.c_str(), 1);
}

OwnCluster::~OwnCluster() {
  RunTool({kScript, "stop-temp", file_}, std::chrono::seconds(120));
  unsetenv("TIDORA_TEST_CLUSTER_FILE");
}

TestCluster::TestCluster() {
  const char* file = std::getenv("TIDORA_TEST_CLUSTER_FILE");
  if (!file) return;
  std::string folder;
  std::getline(std::ifstream(file), address_);
  std::getline(std::ifstream(std::string(file) + ".folder"), folder);
  if (address_.empty() || folder.empty()) return;
  folder_ = folder + "/c";
}

std::string TestCluster::Script(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {kScript, args.front(), folder_};
  all.insert(all.end(), args.begin() + 1, args.end());
  return ProgramOutput(all);
}

std::string TestCluster::NewDatabase(std::string name) const {
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  RunSql(address_, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  RunSql(address_, "CREATE DATABASE " + name);
  const std::string path = "/postgres?";
  const size_t at = address_.find(path);
  if (at == std::string::npos) throw std::runtime_error("unexpected address " + address_);
  const std::string address =
      address_.substr(0, at) + "/" + name + "?" + address_.substr(at + path.size());
  // libpq tries the next server when one is read-only, but not when one
  // lacks the database: a standby listed before the primary must have
  // replayed its creation first.
  for (int tries = 0;; ++tries) {
    PGconn* db = PQconnectdb(address.c_str());
    const bool ok = PQstatus(db) == CONNECTION_OK;
    PQfinish(db);
    if (ok) return address;
    if (tries == 100) throw std::runtime_error("database " + name + " did not reach the standbys");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string TestCluster::Primary() const {
  std::istringstream lines(Script({"status"}));
  std::string name, role, rest;
  while (lines >> name >> role && std::getline(lines, rest))
    if (role == "leader") return name;
  return "";
}

std::vector<std::string> TestCluster::Standbys() const {
  std::istringstream lines(Script({"status"}));
  std::string name, role, rest;
  std::vector<std::string> standbys;
  while (lines >> name >> role && std::getline(lines, rest))
    if (role != "leader") standbys.push_back(name);
  return standbys;
}

bool TestCluster::WaitWhole(std::chrono::seconds limit) const {
  return RunTool({kScript, "wait", folder_, std::to_string(limit.count())}, limit + std::chrono::seconds(10)) == 0;
}

pid_t TestCluster::Pid(const std::string& node, const char* which) const {
  return static_cast<pid_t>(std::stol(Script({"pid", node, which})));
}

void TestCluster::KillPostmaster(const std::string& node) const {
  ::kill(Pid(node, "postmaster"), SIGKILL);
}

void TestCluster::KillPatroni(const std::string& node) const {
  ::kill(Pid(node, "patroni"), SIGKILL);
}

void TestCluster::KillEtcd(int member) const {
  ::kill(Pid("e" + std::to_string(member), "etcd"), SIGKILL);
}

bool TestCluster::PatroniRunning(const std::string& node) const {
  try {
    return ::kill(Pid(node, "patroni"), 0) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void TestCluster::StartNode(const std::string& node) const { Script({"start-node", node}); }

bool TestCluster::Rejoin(const std::string& node) const {
  if (WaitWhole(std::chrono::seconds(60))) return true;
  Script({"reinit", node});
  return WaitWhole(std::chrono::seconds(120));
}

void TestCluster::StartEtcd(int member) const { Script({"start-etcd", std::to_string(member)}); }

std::string TestCluster::Restore(const std::string& time, const std::string& folder) const {
  return Trimmed(Script({"restore", time, folder}));
}

void TestCluster::StopRestored(const std::string& folder) {
  RunTool({TIDORA_SERVER_SOURCE "/scripts/postgres", "stop", folder});
}

}  // namespace tidora::server::test
