// The support library of zent's tests, whole: allocators, element types and
// iterators, what tests share across threads, values, the model of the
// chain's geometry, the flags of memory mappings, the stacks and the
// leak-checking fixture, countdown fault injection, death-test helpers,
// output capture, the driver's fixed texts and what the tests need from the
// operating system.
//
// A test file includes this header and puts its tests inside
// `namespace zent_tests { namespace { ... } }`, where all of it is found by
// its plain name. The tests of zent::concurrent_stack include
// concurrent_stacks.hpp as well, which stays out of this header so that the
// stack's tests need no header of zent but <zent/zent_stack.hpp>.
#ifndef ZENT_TESTS_SUPPORT_TEST_SUPPORT_HPP
#define ZENT_TESTS_SUPPORT_TEST_SUPPORT_HPP

#include "allocators.hpp"
#include "concurrency.hpp"
#include "death_tests.hpp"
#include "driver_texts.hpp"
#include "elements.hpp"
#include "fault_injection.hpp"
#include "geometry.hpp"
#include "mappings.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "stacks.hpp"
#include "values.hpp"

#endif  // ZENT_TESTS_SUPPORT_TEST_SUPPORT_HPP
