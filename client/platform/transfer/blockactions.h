#pragma once
// The steps of a block-wise transfer. In every list, `position` is an offset in the file
// on this computer and `index` a block or sub-block number of the remote file's current
// version.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class blockactionbase {
 public:
  explicit blockactionbase(std::uint64_t pos) : position(pos) {}
  virtual ~blockactionbase();
  // 0 add, 1 whole-block copy, 2 sub-block copy.
  virtual int type() const = 0;

  std::uint64_t position = 0;
};

// Bytes [position, position + length) that are sent (upload) or fetched (download).
class baaddblock : public blockactionbase {
 public:
  baaddblock(std::uint64_t pos, std::uint32_t len, std::string sum)
      : blockactionbase(pos), length(len), md5(std::move(sum)) {}
  int type() const override { return 0; }

  std::uint32_t length = 0;
  std::string md5;  // empty for uploads
};

class bacopymasterblock : public blockactionbase {
 public:
  bacopymasterblock(std::uint64_t pos, std::uint32_t block) : blockactionbase(pos), index(block) {}
  int type() const override { return 1; }

  std::uint32_t index = 0;
};

class bacopysubblock : public blockactionbase {
 public:
  bacopysubblock(std::uint64_t pos, std::uint32_t sub_block) : blockactionbase(pos), index(sub_block) {}
  int type() const override { return 2; }

  std::uint32_t index = 0;
};

using block_action_list = std::vector<std::unique_ptr<blockactionbase>>;
