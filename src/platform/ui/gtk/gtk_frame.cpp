// The GTK 3 window of a property frame: a tab per page with the page's
// controls placed as its dialog template says (dialog units scaled for the
// 8-point dialog font), and OK, Cancel and Apply. Loaded by the dialog layer
// only when a frame is shown; it sees the frame and the dialogs only through
// the abstract surfaces of window_surface.h.

// The project's types come before the toolkit's headers, whose TRUE and
// FALSE macros would otherwise break the constants of the same names.
// clang-format off
#include "platform/ui/window_surface.h"
#include <gtk/gtk.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ill-formed UTF-16, such as a lone surrogate, makes GLib return null; the result is then an empty
// string. The length is passed explicitly, so no terminator is needed.
std::string Utf8(const std::u16string& text) {
  gchar* converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                     static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
  std::string result = converted != nullptr ? converted : "";
  g_free(converted);
  return result;
}

// Takes null-terminated text (the -1) and, like Utf8, turns a failed conversion into an empty
// string.
std::u16string Utf16(const char* text) {
  gunichar2* converted = g_utf8_to_utf16(text, -1, nullptr, nullptr, nullptr);
  std::u16string result = converted != nullptr ? reinterpret_cast<const char16_t*>(converted) : u"";
  g_free(converted);
  return result;
}

// A negative length means the text runs to its terminator, which is how GTK may pass inserted
// text; otherwise exactly `length` bytes are checked. Empty text passes.
bool AllDigits(const char* text, int length) {
  for (int i = 0; length < 0 ? text[i] != 0 : i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Digits-only entries refuse any other character as it is typed.
void RefuseNonDigits(GtkEditable* editable, const gchar* text, gint length, gint*, gpointer) {
  // The entry's own insertion runs after this handler, so stopping the emission leaves the entry
  // unchanged. An insertion is refused as a whole: pasting "12a" adds nothing, not "12".
  if (!AllDigits(text, length)) g_signal_stop_emission_by_name(editable, "insert-text");
}

// Which pointers are set depends on the control kind: labels and check boxes have `widget` alone,
// an edit has the same entry in `widget` and `entry`, and an address control has a box in `widget`
// and its four entries in `fields`. Other code tells the kinds apart by these nulls.
struct ControlView {
  GtkWidget* widget = nullptr;  // what is placed on the page
  GtkWidget* entry = nullptr;   // edits
  GtkWidget* fields[4] = {};    // address controls
};

// Keeps one page's widgets and its dialog in step, in both directions. User edits arrive as GTK
// signals and go to the dialog's User* methods; changes in the dialog arrive through
// ControlChanged and are written to the widgets by Refresh. The updating_ flag keeps the second
// path from feeding back into the first.
class PageView final : public ControlObserver {
 public:
  explicit PageView(DialogSurface* dialog) : dialog_(dialog) {
    const DialogTemplate& t = dialog->Template();
    fixed_ = gtk_fixed_new();
    gtk_widget_set_size_request(fixed_, DialogUnitsToPixelsX(t.cx), DialogUnitsToPixelsY(t.cy));
    // Sized once before building, because Build holds a reference into the vector. The observer is
    // registered last, when every control has its widgets.
    controls_.resize(static_cast<size_t>(t.controlCount));
    for (int i = 0; i < t.controlCount; ++i) Build(i, t.controls[i]);
    dialog_->SetObserver(this);
  }
  ~PageView() {
    // After Detach the dialog no longer exists, so there is nothing to unregister from.
    if (dialog_ != nullptr) dialog_->SetObserver(nullptr);
  }
  // The frame has closed and its dialogs are gone: the widgets stay until
  // the window goes, but report nothing any more.
  void Detach() {
    // Both assignments are needed: the null pointer stops Refresh and the destructor, while
    // updating_ stops the signal handlers, which test that flag and not the pointer before they
    // use the dialog.
    dialog_ = nullptr;
    updating_ = true;
  }

  GtkWidget* Widget() const { return fixed_; }
  const ControlView* Control(int index) const {
    return index >= 0 && index < static_cast<int>(controls_.size())
               ? &controls_[static_cast<size_t>(index)]
               : nullptr;
  }
  DialogSurface* Dialog() const { return dialog_; }

  void ControlChanged(int index) override { Refresh(index); }

 private:
  // User data of one signal connection. `field` matters for address entries alone and is 0 for the
  // other controls.
  struct Handler {
    PageView* view;
    int index;
    int field;
  };

  void Build(int index, const ControlTemplate& c) {
    ControlView& v = controls_[static_cast<size_t>(index)];
    const std::string text = c.text != nullptr ? Utf8(c.text) : "";
    switch (c.kind) {
      case ControlKind::Static:
        v.widget = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(v.widget), 0.0f);
        break;
      case ControlKind::CheckBox:
        v.widget = gtk_check_button_new_with_label(text.c_str());
        Connect(v.widget, "toggled", G_CALLBACK(OnToggled), index, 0);
        break;
      case ControlKind::Edit:
        v.entry = v.widget = gtk_entry_new();
        // A width of one character keeps the entry's natural minimum below the template's size, so
        // that the size request set after the switch decides the width.
        gtk_entry_set_width_chars(GTK_ENTRY(v.entry), 1);
        if ((c.style & ES_NUMBER) != 0) {
          g_signal_connect(v.entry, "insert-text", G_CALLBACK(RefuseNonDigits), nullptr);
        }
        Connect(v.entry, "changed", G_CALLBACK(OnEntryChanged), index, 0);
        break;
      case ControlKind::IpAddress:
        v.widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // This class is what the ".ipaddress entry" rule in kStyle matches.
        gtk_style_context_add_class(gtk_widget_get_style_context(v.widget), "ipaddress");
        for (int f = 0; f < 4; ++f) {
          if (f > 0) gtk_box_pack_start(GTK_BOX(v.widget), gtk_label_new("."), FALSE, FALSE, 0);
          v.fields[f] = gtk_entry_new();
          // Limits the length and not the range: 999 can be typed and is passed on to
          // UserSetAddressField as 999.
          gtk_entry_set_max_length(GTK_ENTRY(v.fields[f]), 3);
          gtk_entry_set_width_chars(GTK_ENTRY(v.fields[f]), 1);
          gtk_entry_set_alignment(GTK_ENTRY(v.fields[f]), 0.5f);
          g_signal_connect(v.fields[f], "insert-text", G_CALLBACK(RefuseNonDigits), nullptr);
          Connect(v.fields[f], "changed", G_CALLBACK(OnFieldChanged), index, f);
          gtk_box_pack_start(GTK_BOX(v.widget), v.fields[f], TRUE, TRUE, 0);
        }
        break;
    }
    gtk_widget_set_size_request(v.widget, DialogUnitsToPixelsX(c.cx), DialogUnitsToPixelsY(c.cy));
    gtk_fixed_put(GTK_FIXED(fixed_), v.widget, DialogUnitsToPixelsX(c.x),
                  DialogUnitsToPixelsY(c.y));
    // Loads the initial state from the dialog. The handlers are already connected here, so it
    // relies on Refresh to mute them.
    Refresh(index);
  }

  void Connect(GtkWidget* widget, const char* signal, GCallback callback, int index, int field) {
    auto* handler = new Handler{this, index, field};
    // The closure owns the Handler and deletes it when the signal is disconnected, at the latest
    // when the widget is destroyed. Deleting it does not touch the view it points to.
    g_signal_connect_data(
        widget, signal, callback, handler,
        [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
  }

  static void OnEntryChanged(GtkEditable* editable, gpointer data) {
    auto* h = static_cast<Handler*>(data);
    // The "changed" signal also fires when Refresh writes the entry; without this test a value set
    // by code would come back as a user edit.
    if (h->view->updating_) return;
    h->view->dialog_->UserSetText(h->index, Utf16(gtk_entry_get_text(GTK_ENTRY(editable))));
  }

  static void OnFieldChanged(GtkEditable* editable, gpointer data) {
    auto* h = static_cast<Handler*>(data);
    if (h->view->updating_) return;
    const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
    // An empty field is reported as -1, since 0 is a valid field value. The digits-only filter
    // leaves atoi nothing but digits, so "007" gives 7.
    const int value = text[0] == 0 ? -1 : std::atoi(text);
    h->view->dialog_->UserSetAddressField(h->index, h->field, value);
  }

  static void OnToggled(GtkToggleButton*, gpointer data) {
    auto* h = static_cast<Handler*>(data);
    // "toggled" is also emitted when Refresh sets the button, and that must not count as a click.
    if (h->view->updating_) return;
    h->view->dialog_->UserClick(h->index);
  }

  // Shows the dialog's state of a control without reporting it as an edit.
  void Refresh(int index) {
    const ControlView* v = Control(index);
    if (v == nullptr || dialog_ == nullptr) return;
    const ControlTemplate& c = dialog_->Template().controls[index];
    // Everything up to the reset below may emit "changed" or "toggled" synchronously, so the flag
    // has to cover all the widget writes.
    updating_ = true;
    gtk_widget_set_sensitive(v->widget, dialog_->ControlEnabled(index));
    if (c.kind == ControlKind::Edit) {
      const std::string text = Utf8(dialog_->ControlText(index));
      // Text is written only when it differs, so an entry in use keeps its cursor and selection
      // when the dialog already holds what it shows.
      if (text != gtk_entry_get_text(GTK_ENTRY(v->entry))) {
        gtk_entry_set_text(GTK_ENTRY(v->entry), text.c_str());
      }
    } else if (c.kind == ControlKind::IpAddress) {
      bool blank = true;
      const uint32_t address = dialog_->ControlAddress(index, &blank);
      for (int f = 0; f < 4; ++f) {
        // The first field is the highest byte. For 0xC0A80001 the shifts 24, 16, 8 and 0 give 192,
        // 168, 0 and 1. A blank address empties all four fields, which keeps it distinct from
        // 0.0.0.0.
        const std::string text = blank ? "" : std::to_string((address >> (24 - 8 * f)) & 0xFF);
        if (text != gtk_entry_get_text(GTK_ENTRY(v->fields[f]))) {
          gtk_entry_set_text(GTK_ENTRY(v->fields[f]), text.c_str());
        }
      }
    } else if (c.kind == ControlKind::CheckBox) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(v->widget), dialog_->ControlChecked(index));
    }
    updating_ = false;
  }

  // Not owned; null once Detach has run.
  DialogSurface* dialog_;
  GtkWidget* fixed_ = nullptr;
  std::vector<ControlView> controls_;
  // True while Refresh writes widgets, and permanently after Detach, because Refresh then returns
  // before it could clear the flag.
  bool updating_ = false;
};

// The theme's minimum heights and padding would make entries and check boxes larger than their
// template sizes and let them overlap in the fixed layout, so they are reduced here.
constexpr const char* kStyle =
    "* { font-family: \"Ms Shell Dlg 2\", \"MS Shell Dlg 2\", Tahoma, sans-serif; font-size: 8pt; "
    "}\n"
    "entry { min-height: 0; padding: 0 2px; }\n"
    ".ipaddress entry { border-radius: 0; padding: 0; min-width: 0; }\n"
    "checkbutton { min-height: 0; padding: 0; }\n";

// Shows the frame's pages and buttons and lets a script drive them. Button presses go to the
// FrameSurface, which answers through ApplyStateChanged and FrameClosed; the window never decides
// by itself that it is closed. The frame is borrowed and must outlive this object, whose
// destructor still calls it.
class FrameWindow final : public FrameObserver, public FrameAutomation {
 public:
  explicit FrameWindow(FrameSurface* frame) : frame_(frame) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so the local one can be dropped.
    g_object_unref(css);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), Utf8(frame->Caption()).c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 6);
    gtk_container_add(GTK_CONTAINER(window_), box);
    notebook_ = gtk_notebook_new();
    gtk_box_pack_start(GTK_BOX(box), notebook_, TRUE, TRUE, 0);
    for (int p = 0; p < frame->PageCount(); ++p) {
      DialogSurface* dialog = frame->PageDialog(p);
      // Pages without a dialog get no tab, so tab numbers can differ from the frame's page
      // numbers: if page 1 of 0 to 2 has none, tab 1 shows page 2. The index in pages_ follows the
      // tabs.
      if (dialog == nullptr) continue;
      pages_.push_back(std::make_unique<PageView>(dialog));
      gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), pages_.back()->Widget(),
                               gtk_label_new(Utf8(frame->PageTitle(p)).c_str()));
    }
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    ok_ = AddButton(buttons, "OK", G_CALLBACK(OnOk));
    cancel_ = AddButton(buttons, "Cancel", G_CALLBACK(OnCancel));
    apply_ = AddButton(buttons, "Apply", G_CALLBACK(OnApply));
    // The current state is read once here because the observer, registered next, hears of later
    // changes only.
    gtk_widget_set_sensitive(apply_, frame->ApplyEnabled());
    frame_->SetObserver(this);
  }

  ~FrameWindow() {
    // Unregistered first, so the frame cannot call into a window that is being taken down.
    frame_->SetObserver(nullptr);
    pages_.clear();
    gtk_widget_destroy(window_);
    // Lets the display server handle the window's removal before control returns to the caller.
    Settle();
  }

  bool Closed() const { return closed_; }
  void Show() { gtk_widget_show_all(window_); }

  // FrameObserver
  void ApplyStateChanged(bool enabled) override { gtk_widget_set_sensitive(apply_, enabled); }
  void FrameClosed() override {
    closed_ = true;
    // The dialogs are already gone at this point, so the views must let go of them before any
    // further signal or refresh.
    for (auto& page : pages_) page->Detach();
    // The frame may also close after the main loop has returned, as with the final PressCancel in
    // PellowayRunPropertyFrame; there is then no loop to quit.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // FrameAutomation, on the shown page.
  bool HasControl(int index) override { return Control(index) != nullptr; }
  std::string ControlLabel(int index) override {
    const ControlView* v = Control(index);
    if (v == nullptr) return "";
    if (GTK_IS_LABEL(v->widget)) return gtk_label_get_text(GTK_LABEL(v->widget));
    // A check button is a GtkButton too, so this branch gives the check box's caption.
    if (GTK_IS_BUTTON(v->widget)) return gtk_button_get_label(GTK_BUTTON(v->widget));
    return "";
  }
  bool ControlSensitive(int index) override {
    const ControlView* v = Control(index);
    return v != nullptr && gtk_widget_is_sensitive(v->widget);
  }
  std::string ControlShownText(int index) override {
    const ControlView* v = Control(index);
    if (v == nullptr) return "";
    if (v->entry != nullptr) return gtk_entry_get_text(GTK_ENTRY(v->entry));
    // Joins the fields as shown, so a blank address reads as "..." and not as an empty string.
    if (v->fields[0] != nullptr) {
      std::string text;
      for (int f = 0; f < 4; ++f) {
        if (f > 0) text += '.';
        text += gtk_entry_get_text(GTK_ENTRY(v->fields[f]));
      }
      return text;
    }
    return ControlLabel(index);
  }
  std::string TabTitle(int page) override {
    GtkWidget* child = gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook_), page);
    const char* title = child != nullptr
                            ? gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(notebook_), child)
                            : nullptr;
    return title != nullptr ? title : "";
  }
  // Replaces the content as a user would, through key events, so the digit filter and length
  // limits apply. Each key that alters the text reports a change: typing "12" over "7" reports "",
  // "1" and "12". `field` is ignored for plain edits and must be 0 to 3 for address controls.
  bool TypeInto(int index, int field, const std::string& text) override {
    const ControlView* v = Control(index);
    if (v == nullptr) return false;
    GtkWidget* entry = v->entry != nullptr         ? v->entry
                       : (field >= 0 && field < 4) ? v->fields[field]
                                                   : nullptr;
    if (entry == nullptr || !gtk_widget_is_sensitive(entry)) return false;
    gtk_widget_grab_focus(entry);
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    SendKey(entry, GDK_KEY_BackSpace);
    // One key is sent per byte, so the text has to be ASCII.
    for (const char c : text) SendKey(entry, gdk_unicode_to_keyval(static_cast<guint32>(c)));
    Settle();
    return true;
  }
  bool PressButton(const std::string& label) override {
    GtkWidget* button = Button(label);
    if (button == nullptr || !gtk_widget_is_sensitive(button)) return false;
    // The click handler runs before this call returns, so OK and Cancel may already have closed
    // the frame by the next line.
    gtk_button_clicked(GTK_BUTTON(button));
    if (!closed_) Settle();
    return true;
  }
  bool ButtonSensitive(const std::string& label) override {
    GtkWidget* button = Button(label);
    return button != nullptr && gtk_widget_is_sensitive(button);
  }
  bool SaveScreenshot(const std::string& path) override {
    Settle();
    GdkWindow* gdkWindow = gtk_widget_get_window(window_);
    // There is no GDK window until the widget has been realized, which Show brings about.
    if (gdkWindow == nullptr) return false;
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(
        gdkWindow, 0, 0, gdk_window_get_width(gdkWindow), gdk_window_get_height(gdkWindow));
    if (picture == nullptr) return false;
    const gboolean saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
    return saved != FALSE;
  }
  // Handles pending events for a short while, so that the X server's
  // answers (mapping, exposure) have arrived.
  void Settle() override {
    // Runs for at least 150 ms, with short sleeps between rounds. Pending events are dispatched
    // inside this call, so handlers can run and the frame can even close before it returns.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    do {
      gdk_display_sync(gdk_display_get_default());
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      g_usleep(5000);
    } while (std::chrono::steady_clock::now() < until);
  }

 private:
  const ControlView* Control(int index) const {
    // The current page is -1 when the notebook has no tabs.
    const int page = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_));
    if (page < 0 || page >= static_cast<int>(pages_.size())) return nullptr;
    return pages_[static_cast<size_t>(page)]->Control(index);
  }

  GtkWidget* Button(const std::string& label) const {
    if (label == "OK") return ok_;
    if (label == "Cancel") return cancel_;
    if (label == "Apply") return apply_;
    return nullptr;
  }

  GtkWidget* AddButton(GtkWidget* box, const char* label, GCallback callback) {
    GtkWidget* button = gtk_button_new_with_label(label);
    g_signal_connect(button, "clicked", callback, this);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    return button;
  }

  // A key press and release delivered to the widget as the toolkit's own
  // key events, so the entry's input handling types the character.
  static void SendKey(GtkWidget* widget, guint keyval) {
    GdkWindow* target = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    gint keyCount = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &keyCount) &&
        keyCount > 0) {
      // If the keymap has no key for the character, the keycode stays 0 and the event carries the
      // key value alone.
      keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      // Freeing the event drops a reference on its window, so one is taken here to keep the
      // widget's own count intact.
      event->key.window = GDK_WINDOW(g_object_ref(target));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      event->key.hardware_keycode = keycode;
      gdk_event_set_device(event, keyboard);
      gtk_widget_event(widget, event);
      gdk_event_free(event);
    }
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<FrameWindow*>(self)->frame_->PressCancel();
    // TRUE stops GTK from destroying the window by itself; window_ must stay valid until the
    // destructor destroys it.
    return TRUE;
  }
  static void OnOk(GtkButton*, gpointer self) {
    static_cast<FrameWindow*>(self)->frame_->PressOk();
  }
  static void OnCancel(GtkButton*, gpointer self) {
    static_cast<FrameWindow*>(self)->frame_->PressCancel();
  }
  static void OnApply(GtkButton*, gpointer self) {
    static_cast<FrameWindow*>(self)->frame_->PressApply();
  }

  FrameSurface* frame_;
  GtkWidget* window_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  GtkWidget* ok_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GtkWidget* apply_ = nullptr;
  std::vector<std::unique_ptr<PageView>> pages_;
  bool closed_ = false;
};

// Bundles the arguments of RunScript, since an idle callback receives a single pointer.
struct ScriptRun {
  FrameWindow* window;
  FrameScript script;
  void* context;
};

// Runs once inside the main loop, after the window has had time to appear. GLib does not dispatch
// a source again while it is running, so the nested event handling in Settle cannot start the
// script twice. If the script leaves the frame open, the loop is ended here; otherwise FrameClosed
// has already done so.
gboolean RunScript(gpointer data) {
  auto* run = static_cast<ScriptRun*>(data);
  run->window->Settle();
  run->script(run->window, run->context);
  if (!run->window->Closed() && gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int PellowayOpenDisplay() {
  // Unlike gtk_init, gtk_init_check reports a missing display instead of ending the process.
  return gtk_init_check(nullptr, nullptr) ? 0 : -1;
}

// Blocks until the frame closes or the script ends. Returns -1 when there is no display and 0
// otherwise, whichever button closed the frame.
extern "C" __attribute__((visibility("default"))) int PellowayRunPropertyFrame(FrameSurface* frame,
                                                                               FrameScript script,
                                                                               void* context) {
  if (!gtk_init_check(nullptr, nullptr)) return -1;
  FrameWindow window(frame);
  window.Show();
  ScriptRun run{&window, script, context};
  if (script != nullptr) g_idle_add(RunScript, &run);
  if (!window.Closed()) gtk_main();
  // A script that left the frame open closes it as Cancel would.
  if (!window.Closed()) frame->PressCancel();
  return 0;
}
