#pragma once
// Posted window messages and control notifications.
//
// A message carries an id (kUserMessage and above for the program's own), two plain
// values and optionally a payload on the heap. Whoever posts gives the payload up: it is
// freed after the window's hook has seen the message, or at once when the message cannot
// be delivered (the window is gone), so no path leaks it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ui {

class Control;

inline constexpr std::uint32_t kUserMessage = 0x0400;  // the first id of the program's own

class Message {
 public:
  Message() = default;
  Message(std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam) : id(id), wparam(wparam), lparam(lparam) {}

  template <typename T>
  static Message With(std::uint32_t id, std::unique_ptr<T> payload, std::uintptr_t wparam = 0,
                      std::intptr_t lparam = 0) {
    Message message(id, wparam, lparam);
    if (payload) message.payload_ = std::make_unique<Holder<T>>(std::move(payload));
    return message;
  }

  // The payload when it is a T, else nullptr; it stays owned by the message.
  template <typename T>
  T* Payload() const {
    auto* holder = dynamic_cast<Holder<T>*>(payload_.get());
    return holder ? holder->value.get() : nullptr;
  }

  std::uint32_t id = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;

 private:
  struct AnyHolder {
    virtual ~AnyHolder() = default;
  };
  template <typename T>
  struct Holder : AnyHolder {
    explicit Holder(std::unique_ptr<T> v) : value(std::move(v)) {}
    std::unique_ptr<T> value;
  };
  std::unique_ptr<AnyHolder> payload_;
};

// Notification types.
inline constexpr std::string_view kNotifyClick = "click";
inline constexpr std::string_view kNotifyTimer = "timer";
inline constexpr std::string_view kNotifySelectChanged = "selectchanged";
inline constexpr std::string_view kNotifyTextChanged = "textchanged";
inline constexpr std::string_view kNotifyReturn = "return";
inline constexpr std::string_view kNotifyWindowInit = "windowinit";

struct NotifyMsg {
  std::string type;
  Control* sender = nullptr;
  std::uintptr_t wparam = 0;  // the timer id of "timer"
  std::intptr_t lparam = 0;
};

}  // namespace ui
