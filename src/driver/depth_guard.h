// Counts files open one inside the other (configuration files, list files), so that a file
// that names itself stops at a depth instead of recursing for ever. The count goes down
// again however the inner file ends, also when a bad option ends the program from inside it.
#pragma once

namespace tandro {

class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace tandro
