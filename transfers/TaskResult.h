#pragma once

// How one run of a transfer task ended. The task store keeps the value in its "status" column (and
// TransfFileInfo::status reads it back) and the task thread's end signal carries it as an int, so
// each keeps its integer.
enum class TaskResult : int {
    Done = 1,
    Paused = 2,
    Cancelled = 3,
    Failed = 4,
};

constexpr int taskResultValue(TaskResult result) { return static_cast<int>(result); }
// The result an end signal carries; a value that names no result (0: the run never ended) counts
// as a failure, which takes the task off its queue.
constexpr TaskResult taskResultFromValue(int value)
{
    return value == 1 ? TaskResult::Done
         : value == 2 ? TaskResult::Paused
         : value == 3 ? TaskResult::Cancelled
                      : TaskResult::Failed;
}
