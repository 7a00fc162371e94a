#pragma once
// The replicated database of a test run (scripts/cluster: three etcd
// members, three PostgreSQL nodes under Patroni, a pgBackRest repository),
// started once for the run by ctest and named by TIDORA_TEST_CLUSTER_FILE,
// and the ways tests take its nodes down and bring them back.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tidora::server::test {

class TestCluster {
 public:
  // The run's cluster; Available() is false when there is none.
  TestCluster();
  bool Available() const { return !folder_.empty(); }

  // A fresh database of its own on the cluster (left there: the cluster's
  // folder goes at the end of the run), as a multi-host libpq address that
  // finds the primary.
  std::string NewDatabase(std::string name) const;

  // Node names by role, from Patroni: the primary, and the standbys.
  std::string Primary() const;
  std::vector<std::string> Standbys() const;
  // Waits until a primary and two streaming standbys are up again.
  bool WaitWhole(std::chrono::seconds limit) const;

  // SIGKILL to a node's PostgreSQL (its postmaster) or its Patroni (whose
  // PostgreSQL is then stopped at once, as a watchdog would), or to etcd
  // member N (1-3).
  void KillPostmaster(const std::string& node) const;
  void KillPatroni(const std::string& node) const;
  void KillEtcd(int member) const;
  bool PatroniRunning(const std::string& node) const;
  // Starts a node's Patroni or an etcd member again after a kill.
  void StartNode(const std::string& node) const;
  // Until the cluster is whole again with `node` back in it: an old primary
  // that Patroni does not rewind is cloned afresh, as an operator would.
  bool Rejoin(const std::string& node) const;
  void StartEtcd(int member) const;

  // Restores the repository's newest backup with WAL replayed up to `time`
  // (a PostgreSQL timestamp) into `folder` and starts a server there alone;
  // its maintenance database's address. Stop it with StopRestored.
  std::string Restore(const std::string& time, const std::string& folder) const;
  static void StopRestored(const std::string& folder);

  // A node's process: "postmaster", "patroni", or for e1-e3 "etcd".
  pid_t Pid(const std::string& node, const char* which) const;

 private:
  std::string Script(const std::vector<std::string>& args) const;
  std::string folder_;
  std::string address_;  // of the maintenance database
};

// A cluster of its own (scripts/cluster start-temp), for programs that run
// outside ctest; stopped and removed at the end. Sets
// TIDORA_TEST_CLUSTER_FILE, so that TestCluster finds it.
class OwnCluster {
 public:
  OwnCluster();
  ~OwnCluster();
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

 private:
  std::string file_;
};

// The output of a program run to its end (at most `limit`); throws when it
// fails.
std::string ProgramOutput(const std::vector<std::string>& args,
                          std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace tidora::server::test
