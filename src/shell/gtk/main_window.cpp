#include "shell/gtk/main_window.hpp"

#include <libsoup/soup.h>

#include <memory>

#include "app/app_config.hpp"
#include "platform/json_text.hpp"
#include "shell/answer_envelope.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/page/page_bridge.hpp"

namespace orvella::gtk {

namespace {

using nlohmann::json;

constexpr std::string_view kScheme = "app";
constexpr std::string_view kOrigin = "app://localhost";
constexpr int kWidth = 440;
constexpr int kHeight = 680;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 560;
// The two faces of the window's content.
constexpr const char* kPageChild = "page";
constexpr const char* kMessageChild = "message";
// The message shown in place of a page whose web process keeps ending.
constexpr const char* kStoppedText = "Окно Orvella перестало отвечать";
constexpr const char* kTryAgainText = "Попробовать снова";

bool is_own_address(std::string_view uri) {
  return uri.starts_with(kOrigin) && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/');
}

// The URL path of an app://localhost/ address, without query or fragment.
std::string_view path_of(std::string_view uri) {
  uri.remove_prefix(kOrigin.size());
  const auto end = uri.find_first_of("?#");
  if (end != std::string_view::npos) uri = uri.substr(0, end);
  return uri.empty() ? std::string_view("/") : uri;
}

// The envelope of a failure inside the shell.
std::string shell_error(std::string text) { return answer_envelope(std::unexpected(std::move(text))); }

// Answers a script message with the envelope, then drops the references to the reply and to
// the view that the message took.
//
// WebKit reads a reply's value inside the one JavaScript context in which it also makes the
// values of messages and script results; after some idle seconds it drops that context and
// later makes a new one. A value from any other context (a context of the shell's own, or the
// message's context once WebKit has replaced it) belongs to another JavaScriptCore machine,
// and reading it there corrupts the engine's heap until the program crashes inside it. So the
// value is made beside one that WebKit has just made itself, the result of a trivial script,
// whose context is therefore WebKit's current one, and it goes out at once in the same turn.
void answer_reply(WebKitWebView* view, WebKitScriptMessageReply* reply, std::string envelope) {
  struct Answer {
    WebKitScriptMessageReply* reply;
    std::string envelope;
  };
  webkit_web_view_evaluate_javascript(
      view, "null", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        if (JSCValue* made = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(made), answer->envelope.c_str());
          webkit_script_message_reply_return_value(answer->reply, value);
          g_object_unref(value);
          g_object_unref(made);
        }
        // With no page left to run the script, the reply's release answers it with undefined.
        webkit_script_message_reply_unref(answer->reply);
        g_object_unref(source);
      },
      new Answer{reply, std::move(envelope)});
}

}  // namespace

MainWindow::MainWindow(WindowHooks hooks) : hooks_(std::move(hooks)) {
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
  webkit_web_context_register_uri_scheme(context, kScheme.data(), &MainWindow::serve_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, page::kMessageHandler.data(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + std::string(page::kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&MainWindow::on_message), this);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_ended), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(kProductName).c_str());
  gtk_window_set_default_size(window_, kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  content_ = GTK_STACK(gtk_stack_new());
  gtk_stack_add_named(content_, GTK_WIDGET(view_), kPageChild);
  gtk_stack_add_named(content_, build_message(), kMessageChild);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(content_));
  // Closing only hides the window: the program lives on in the tray.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);

  load_page();
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_stack_set_visible_child_name(content_, kPageChild);
  gtk_window_present(window_);
}

GtkWidget* MainWindow::build_message() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(box), 22);
  GtkWidget* text = gtk_label_new(nullptr);
  char* markup = g_markup_printf_escaped("<span size=\"large\" weight=\"bold\">%s</span>", kStoppedText);
  gtk_label_set_markup(GTK_LABEL(text), markup);
  g_free(markup);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  try_again_ = gtk_button_new_with_label(kTryAgainText);
  gtk_widget_set_halign(try_again_, GTK_ALIGN_CENTER);
  g_signal_connect(try_again_, "clicked", G_CALLBACK(&MainWindow::on_try_again), this);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), try_again_, FALSE, FALSE, 0);
  return box;
}

void MainWindow::load_page() {
  const std::string entry = std::string(kOrigin) + "/index.html";
  webkit_web_view_load_uri(view_, entry.c_str());
}

// The page asks the core for every record when it loads, so loading it again brings it back
// as it was. An end that comes too soon after others is the page ending its own process (its
// drawing crashing the renderer again, say): the window then stops and shows why instead.
void MainWindow::on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self_data) {
  auto* self = static_cast<MainWindow*>(self_data);
  self->pickers_.close_all();
  if (self->ends_.may_reload_after(WebProcessEnds::Clock::now())) {
    self->load_page();
    return;
  }
  gtk_stack_set_visible_child_name(self->content_, kMessageChild);
  gtk_widget_grab_focus(self->try_again_);
}

// A page that starts loading replaces the one that opened the choosers still open: a choice
// made in them would reach no page, and the new page would go on showing what it had before.
void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<MainWindow*>(self_data)->pickers_.close_all();
}

void MainWindow::on_try_again(GtkButton*, gpointer self_data) {
  auto* self = static_cast<MainWindow*>(self_data);
  self->ends_.forget();
  gtk_stack_set_visible_child_name(self->content_, kPageChild);
  gtk_widget_grab_focus(GTK_WIDGET(self->view_));
  self->load_page();
}

MainWindow::~MainWindow() {
  pickers_.close_all();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::show() {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::send_event(std::string_view name, const std::string& payload) {
  // The payload is the record's JSON text, itself a JavaScript expression.
  const std::string script =
      std::string(page::kEventFunction) + "(" + json(std::string(name)).dump() + "," + payload + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool MainWindow::from_own_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_own_address(uri);
}

void MainWindow::serve_request(WebKitURISchemeRequest* request, gpointer self_data) {
  auto* self = static_cast<MainWindow*>(self_data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<ServedFile> file;
  if (is_own_address(uri)) file = self->hooks_.serve(path_of(uri));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (file->policy) soup_message_headers_append(headers, "Content-Security-Policy", file->policy->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self_data) {
  auto* self = static_cast<MainWindow*>(self_data);
  webkit_script_message_reply_ref(reply);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(self->view_));  // kept until the answer is out
  // Calls are taken only from the program's own page: after a navigation elsewhere (which the
  // policy refuses anyway) nothing that page posts reaches the core.
  if (!self->from_own_page()) {
    answer_reply(view, reply, shell_error("the page may not call the program"));
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  json message = parse_json(text ? text : "null").value_or(nullptr);
  g_free(text);
  const bool well_formed = message.is_object() && message.contains("cmd") && message["cmd"].is_string() &&
                           (!message.contains("args") || message["args"].is_object());
  if (!well_formed) {
    answer_reply(view, reply, shell_error("invalid message"));
    return TRUE;
  }
  std::string name = message["cmd"].get<std::string>();
  json args = message.value("args", json::object());
  auto answer = [view, reply](std::string envelope) {
    on_main_thread([view, reply, envelope = std::move(envelope)] { answer_reply(view, reply, envelope); });
  };
  if (name == page::kPickCommand) {
    self->pickers_.open(self->window_, args, std::move(answer));
  } else {
    self->hooks_.call(std::move(name), std::move(args), std::move(answer));
  }
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self_data) {
  auto* self = static_cast<MainWindow*>(self_data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_address(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the window; web links the user follows open in the browser.
  webkit_policy_decision_ignore(decision);
  if (target.starts_with("https://") || target.starts_with("http://")) self->hooks_.open_url(std::string(target));
  return TRUE;
}

}  // namespace orvella::gtk
