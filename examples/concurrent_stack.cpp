// Several threads push into one zent::concurrent_stack while another reads
// it as it grows: every index below count() holds a whole element, which
// never moves, and each push returns the index of what it added.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#include <zent/zent_concurrent_stack.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <thread>
#include <vector>

namespace {

// A record whose two fields check each other, so that a reader can tell a
// whole one from one it saw half made.
struct record {
  std::uint64_t value;
  std::uint64_t complement;

  explicit record(std::uint64_t v) noexcept : value(v), complement(~v) {}
  bool is_whole() const { return complement == ~value; }
};

constexpr std::size_t writer_count = 4;
constexpr std::size_t pushes_per_writer = 25000;
constexpr std::size_t batch_size = 1000;
constexpr std::size_t total = writer_count * pushes_per_writer + batch_size;

const char* yes_or_no(bool answer) { return answer ? "yes" : "no"; }

}  // namespace

int main() {
  zent::concurrent_stack<record> table;
  std::atomic<bool> every_index_right{true};

  // Reads every element as soon as count() covers it, until all are there.
  std::size_t torn_records = 0;
  bool count_went_back = false;
  std::thread reader([&] {
    std::size_t checked = 0;
    std::size_t last_count = 0;
    while (checked < total) {
      const std::size_t visible = table.count();
      count_went_back = count_went_back || visible < last_count;
      last_count = visible;
      if (checked == visible) {
        std::this_thread::yield();
      }
      for (; checked < visible; ++checked) {
        torn_records += table[checked].is_whole() ? 0U : 1U;
      }
    }
  });

  std::vector<std::thread> writers;
  for (std::size_t w = 0; w < writer_count; ++w) {
    writers.emplace_back([&, w] {
      for (std::size_t k = 0; k < pushes_per_writer; ++k) {
        const std::uint64_t value = w * pushes_per_writer + k;
        const std::size_t index = table.emplace(value);
        if (table[index].value != value) {
          every_index_right = false;
        }
      }
    });
  }
  // One batch, claimed at once: its elements have consecutive indices.
  const std::size_t first = table.grow_by(batch_size, record(total - batch_size));
  for (auto& writer : writers) {
    writer.join();
  }
  reader.join();

  bool batch_in_one_piece = true;
  for (std::size_t k = 0; k < batch_size; ++k) {
    batch_in_one_piece = batch_in_one_piece && table[first + k].value == total - batch_size;
  }
  std::vector<int> times_seen(writer_count * pushes_per_writer, 0);
  for (std::size_t i = 0; i < table.count(); ++i) {
    const std::uint64_t value = table[i].value;
    if (value < times_seen.size()) {
      ++times_seen[static_cast<std::size_t>(value)];
    }
  }
  bool each_once = true;
  for (const int times : times_seen) {
    each_once = each_once && times == 1;
  }

  std::cout << writer_count << " writers pushed " << writer_count * pushes_per_writer
            << " records and one batch of " << batch_size << ": count() is " << table.count()
            << '\n';
  std::cout << "each push's index holds its record: " << yes_or_no(every_index_right) << '\n';
  std::cout << "the batch's records are consecutive: " << yes_or_no(batch_in_one_piece) << '\n';
  std::cout << "each pushed value is there once: " << yes_or_no(each_once) << '\n';
  std::cout << "the reader read every record as it appeared, " << torn_records
            << " of them torn; count() never went back: " << yes_or_no(!count_went_back) << '\n';
}
