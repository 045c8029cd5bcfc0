// An element that can be neither copied nor moved, made in place by
// emplace from its constructor's arguments: the stack never moves what it
// holds, so it needs neither. A constructor that throws leaves the stack
// as it was.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#include <zent/zent_stack.hpp>

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A sensor's reading, guarded by its own mutex, which pins it in memory.
class reading {
 public:
  reading(std::string sensor, double celsius) : sensor_(std::move(sensor)), celsius_(celsius) {
    if (celsius_ < -273.15) {
      throw std::invalid_argument("below absolute zero: " + sensor_);
    }
  }
  reading(const reading&) = delete;
  reading& operator=(const reading&) = delete;
  reading(reading&&) = delete;
  reading& operator=(reading&&) = delete;
  ~reading() = default;

  void correct_by(double delta) {
    const std::lock_guard<std::mutex> hold(guard_);
    celsius_ += delta;
  }
  const std::string& sensor() const { return sensor_; }
  double celsius() const {
    const std::lock_guard<std::mutex> hold(guard_);
    return celsius_;
  }

 private:
  std::string sensor_;
  double celsius_;
  mutable std::mutex guard_;
};

}  // namespace

int main() {
  zent::stack<reading> readings;
  readings.emplace("hall", 19.5);
  reading& cellar = readings.emplace("cellar", 11.0);
  readings.emplace("attic", 24.25);
  cellar.correct_by(-0.5);

  try {
    readings.emplace("probe", -300.0);
  } catch (const std::invalid_argument& error) {
    std::cout << "rejected: " << error.what() << "; the stack still holds " << readings.count()
              << " readings\n";
  }

  for (int i = 0; i < 20; ++i) {
    readings.emplace("room " + std::to_string(i), 20.0 + i);
  }
  std::cout << "the cellar reads " << cellar.celsius() << " after " << readings.count()
            << " emplaces\n";

  readings.for_each([](const reading& r) {
    if (r.celsius() < 20.0) {
      std::cout << r.sensor() << ": " << r.celsius() << '\n';
    }
  });
}
