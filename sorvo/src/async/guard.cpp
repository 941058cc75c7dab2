/*
 * Gives each token its own shared block that guards watch weakly, so copying allocates afresh and
 * assignment changes nothing.
 */
#include "sorvo/async/guard.h"

namespace sorvo {

LifetimeToken::LifetimeToken() : alive_(std::make_shared<char>()) {}

LifetimeToken::LifetimeToken(const LifetimeToken &) : LifetimeToken() {}

LifetimeToken &LifetimeToken::operator=(const LifetimeToken &) noexcept
{
    return *this;
}

LifetimeToken::~LifetimeToken() = default;

void LifetimeToken::end() noexcept
{
    alive_.reset();
}

} // namespace sorvo
