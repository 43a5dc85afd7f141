#pragma once
/// The desktop tests' own X connection: input through XTest, and the state of keys and buttons.

#include <string>

namespace test_support {

class TestDisplay {
  public:
    explicit TestDisplay(const std::string& name);
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    void move(int x, int y);
    void button(unsigned button, bool down);
    void click(unsigned button);
    /// Presses and releases the key of a keysym name ("a", "Return").
    void tap(const std::string& keysym);
    /// Whether any key of the keyboard is down.
    bool any_key_down();
    /// Whether any pointer button is down.
    bool any_button_down();
    std::pair<int, int> pointer();

  private:
    void* m_display;
};

}  // namespace test_support
