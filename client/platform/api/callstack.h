#pragma once
// Runs one call of the platform client; a program exception passing through it gets the
// call's name added to its call stack on the way out.
#include "runtime/corvaneexception.h"

template <class F>
auto passing_call_stack(const char* name, F body) {
  try {
    return body();
  } catch (corvaneexception& e) {
    throw corvaneexception::add_call_stack(e, name);
  }
}
