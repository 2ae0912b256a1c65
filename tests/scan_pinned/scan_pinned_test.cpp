// The scan's tests again with the whole process on one processor: the worker
// lanes are started first, then every thread is bound to the same processor,
// so that the lanes that take slices (forced on, as the tests ask for them)
// take turns with the scan, lose their processor in the middle of a round,
// and leave work the scan does itself. Everything must come out as on a
// machine with processors to spare.
#include <dirent.h>
#include <sched.h>

#include <cstdlib>

#include "platform/worker.h"

// The same tests under names of their own.
#define ScanTest PinnedScanTest
#define ScanDeathTest PinnedScanDeathTest
#include "../scan/scan_test.cpp"
#undef ScanTest
#undef ScanDeathTest

namespace {

void nothing(void *) {}

class OneProcessor : public ::testing::Environment {
public:
    void SetUp() override {
        for (int lane = 0; lane < WORKER_LANES; ++lane)
            if (worker_start_on(lane, nothing, nullptr)) worker_wait_on(lane);
        cpu_set_t mine;
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        DIR *tasks = opendir("/proc/self/task");
        ASSERT_NE(tasks, nullptr);
        int bound = 0;
        while (const dirent *entry = readdir(tasks)) {
            const int tid = std::atoi(entry->d_name);
            if (tid > 0 && sched_setaffinity(tid, sizeof one, &one) == 0) ++bound;
        }
        closedir(tasks);
        EXPECT_GE(bound, 1);
        EXPECT_EQ(worker_processors(), 1);
    }
};
const ::testing::Environment *const one_processor = ::testing::AddGlobalTestEnvironment(new OneProcessor);

}  // namespace
