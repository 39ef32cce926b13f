#pragma once
// The light beside the grid keys: lit while held notes steer the tuning, as
// the latest telemetry frame tells (its pitch classes are not empty); out
// before the first frame, once the notes stop steering, and when frames stop
// coming, as the scope fades then. It is no parameter's: the editor updates
// it from the telemetry like the scope, and repaints it only when it turns
// on or off. Its two pictures are its skin's layers, unlit and lit.
#include <cstdint>
#include <optional>

#include "lithograph/core/widget.h"
#include "lithograph/editor/editor_widget.h"

namespace kestrel {

class KeyLight final : public lithograph::EditorWidget {
public:
    explicit KeyLight(const lithograph::Skin& skin);

    bool update(lithograph::EditorState& state) override;
    void draw(lithograph::Canvas& canvas, const lithograph::Rect& rect, const lithograph::Transform& t,
              const lithograph::WidgetState& state) const override;

    bool lit() const { return lit_; }

private:
    std::optional<std::uint64_t> last_sequence_;
    bool steering_ = false;  // as the latest frame tells
    double received_at_ = 0.0;
    bool lit_ = false;
    // Drawing a layer caches its picture at the editor's scale.
    mutable lithograph::SpriteSwitch sprite_;
};

}  // namespace kestrel
