#pragma once

// One visitor out of several lambdas, for std::visit over a variant:
//     std::visit(Overloaded{[](const A& a) { ... }, [](const B& b) { ... }}, value);
namespace tw {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace tw
