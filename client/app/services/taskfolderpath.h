#pragma once
// Where the sharing dialogs may act: only inside the folder of sync task 1. A path from a
// request is made canonical (no "..", links followed) before it is looked up in the trees.
#include <QString>

namespace sharing_paths {

// The only task whose items can be shared.
constexpr int shareTask = 1;

// The path made canonical when it lies inside the task's folder (the folder itself included),
// given back below the folder as the trees know it; empty otherwise, and for a path that does
// not exist. root receives the task's folder as configured (empty without the task).
QString insideShareTask(const QString& path, QString* root = nullptr);

}  // namespace sharing_paths
