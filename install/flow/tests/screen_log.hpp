// A headless back end that keeps the screen as it stood at every key the
// program waited for, as text (code page 437 shown as Unicode), so that a
// test can say what the operator saw when he pressed each key.
#pragma once

#include <support/cp437.hpp>
#include <support/screen.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tidings::flow::test {

class ScreenLog : public support::HeadlessBackend {
public:
    void show(const support::Image& cells, int column, int row, int shape) override {
        HeadlessBackend::show(cells, column, row, shape);
        cells_ = cells;
        if (keepFrames) frames.push_back(cells);
    }
    uint16_t readKey() override {
        waits.push_back(Text(cells_));
        framesAtWait.push_back(frames.size());
        if (beforeKey) beforeKey(waits.size());
        return HeadlessBackend::readKey();
    }

    static std::string Row(const support::Image& cells, int row) {
        std::string text;
        for (int x = 0; x < support::kColumns; ++x)
            text += support::Utf8(support::Cp437ToUnicode(cells[support::CellOffset(x, row)]));
        return text;
    }
    static std::string Text(const support::Image& cells) {
        std::string text;
        for (int y = 0; y < support::kRows; ++y) text += Row(cells, y) + "\n";
        return text;
    }
    // The index of the first wait whose screen holds `text`, -1 for none.
    int firstShowing(const std::string& text) const {
        for (size_t i = 0; i < waits.size(); ++i)
            if (waits[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    const support::Image& cells() const { return cells_; }

    // The screens at each wait, in order.
    std::vector<std::string> waits;
    // Called before each key is given, with the number of waits so far.
    std::function<void(size_t)> beforeKey;
    // With keepFrames, every screen shown, cells and attributes; and at
    // each wait, how many had been shown.
    bool keepFrames = false;
    std::vector<support::Image> frames;
    std::vector<size_t> framesAtWait;

private:
    support::Image cells_{};
};

}  // namespace tidings::flow::test
