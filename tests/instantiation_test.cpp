// Every member of the stack, its storage and its extension instantiated
// explicitly, so that a member that does not compile for an element type,
// an allocator or a geometry fails the build even when no test calls it.
#include <zent/zent_stack.hpp>

#include <memory>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <string>

#include "test_support.hpp"

namespace {

template <class T, int Factor = 2, int Initial = 8, class Alloc = std::allocator<T>>
using impl = zent::indexable_stack_impl<T, Factor, Initial, Alloc>;

}  // namespace

// The default stacks of int and std::string, layer by layer.
template class zent::indexable_stack_impl<int>;
template class zent::detail::stack_iterator<int, false>;
template class zent::detail::stack_iterator<int, true>;
template class zent::stack_extension<impl<int>, impl<int>>;
template class zent::stack<int>;

template class zent::indexable_stack_impl<std::string>;
template class zent::detail::stack_iterator<std::string, false>;
template class zent::detail::stack_iterator<std::string, true>;
template class zent::stack_extension<impl<std::string>, impl<std::string>>;
template class zent::stack<std::string>;

// Another geometry and a stateful allocator that propagates nothing.
template class zent::indexable_stack_impl<std::string, 3, 4>;
template class zent::stack<std::string, impl<std::string, 3, 4>>;

template class zent::indexable_stack_impl<int, 2, 1, zent_tests::counting_allocator<int>>;
template class zent::stack<int, impl<int, 2, 1, zent_tests::counting_allocator<int>>>;

// A polymorphic allocator propagates on nothing and cannot be assigned, so
// only the members that are compiled for it may touch it.
#if ZENT_HAS_PMR
template class zent::indexable_stack_impl<int, 2, 8, std::pmr::polymorphic_allocator<int>>;
template class zent::stack<int, impl<int, 2, 8, std::pmr::polymorphic_allocator<int>>>;
#endif
