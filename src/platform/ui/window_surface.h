// The boundary between the dialog layer and a toolkit window that shows it.
// The toolkit backend is a separately loaded module, so it reaches the
// dialog and the frame only through these abstract classes.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/resources.h"

// Told when the code changes a control, so the view can show the new state.
class ControlObserver {
 public:
  virtual void ControlChanged(int index) = 0;

 protected:
  ~ControlObserver() = default;
};

// One dialog as a view sees it; controls are addressed by their index in
// the dialog template.
class DialogSurface {
 public:
  virtual const DialogTemplate& Template() const = 0;
  virtual bool ControlEnabled(int index) const = 0;
  virtual std::u16string ControlText(int index) const = 0;
  // Host byte order; `blank` tells an empty address control.
  virtual uint32_t ControlAddress(int index, bool* blank) const = 0;
  virtual bool ControlChecked(int index) const = 0;
  // A user's edits. They are refused (false) on disabled controls, digits-only
  // edits refuse other characters, and each accepted edit notifies the dialog.
  virtual bool UserSetText(int index, const std::u16string& text) = 0;
  virtual bool UserSetAddressField(int index, int field, int value) = 0;
  virtual bool UserClick(int index) = 0;
  virtual void SetObserver(ControlObserver* observer) = 0;

 protected:
  ~DialogSurface() = default;
};

// Told when the frame's Apply button changes state or the frame closes.
class FrameObserver {
 public:
  virtual void ApplyStateChanged(bool enabled) = 0;
  virtual void FrameClosed() = 0;

 protected:
  ~FrameObserver() = default;
};

// A property frame: a caption, a tab per page, OK, Cancel and Apply.
class FrameSurface {
 public:
  virtual std::u16string Caption() const = 0;
  virtual int PageCount() const = 0;
  virtual std::u16string PageTitle(int page) const = 0;
  virtual DialogSurface* PageDialog(int page) = 0;
  virtual bool ApplyEnabled() const = 0;
  virtual void PressOk() = 0;
  virtual void PressCancel() = 0;
  virtual void PressApply() = 0;
  virtual void SetObserver(FrameObserver* observer) = 0;

 protected:
  ~FrameSurface() = default;
};

// What a test may do with a shown frame, through the toolkit: find the
// widgets, type into them, press the buttons, take a picture.
class FrameAutomation {
 public:
  virtual bool HasControl(int index) = 0;
  virtual std::string ControlLabel(int index) = 0;
  virtual bool ControlSensitive(int index) = 0;
  virtual std::string ControlShownText(int index) = 0;
  virtual std::string TabTitle(int page) = 0;
  // Replaces the text of an edit (or of one address field) with key strokes.
  virtual bool TypeInto(int index, int field, const std::string& text) = 0;
  virtual bool PressButton(const std::string& label) = 0;
  virtual bool ButtonSensitive(const std::string& label) = 0;
  virtual bool SaveScreenshot(const std::string& path) = 0;
  // Lets the toolkit handle what is pending.
  virtual void Settle() = 0;

 protected:
  ~FrameAutomation() = default;
};

// Called once the frame is shown; the frame stays up until it returns, and
// closes (as Cancel would) if the script left it open.
using FrameScript = void (*)(FrameAutomation* automation, void* context);

// Entry points of the toolkit backend module. The first opens the display
// (0, or a negative value when none can be opened); the second shows the
// frame and runs its loop until the frame closes, with the same results.
extern "C" {
using PellowayOpenDisplayFunction = int (*)();
using PellowayRunFrameFunction = int (*)(FrameSurface* frame, FrameScript script, void* context);
}
inline constexpr const char* kOpenDisplayEntry = "PellowayOpenDisplay";
inline constexpr const char* kRunFrameEntry = "PellowayRunPropertyFrame";
