// The page bridge: the custom scheme that serves the embedded pages, the calls from the pages through
// the script message handler and their replies, the events delivered to the pages, and the scripts
// run in them.
#include <cstdlib>

#include "platform/page_assets.h"
#include "platform/linux/gtk_shell_impl.h"

namespace orvela::platform::linux_backend {

// ---- Calls from the pages -------------------------------------------------------------------------

struct GtkShell::Impl::PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  std::thread::id ui;
  bool sent = false;

  ~PendingReply() {
    if (std::this_thread::get_id() == ui) {
      // A call whose handler let it go unanswered is not left looking like an answer.
      if (!sent) send(reply_text(ipc::Reply::reject("the call was not answered")));
      release(this->reply, this->js);
      return;
    }
    // GLib objects of the UI thread are let go there.
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* r = static_cast<Refs*>(p);
          release(r->reply, r->js);
          delete r;
          return G_SOURCE_REMOVE;
        },
        new Refs{reply, js}, nullptr);
  }
  static void release(WebKitScriptMessageReply* reply, JSCContext* js) {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
  void send(const std::string& text) {
    if (sent) return;
    sent = true;
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

ipc::Responder GtkShell::Impl::responder(std::shared_ptr<PendingReply> pending, std::string label,
                         std::string cmd) {
  std::weak_ptr<Impl> weak = weak_from_this();
  return [weak, pending, label, cmd](ipc::Reply r) {
    std::shared_ptr<Impl> self = weak.lock();
    if (!self) return;  // the shell is gone: the page is too
    std::string text = reply_text(r);
    auto send = [weak, pending, label, cmd, text = std::move(text)] {
      if (auto s = weak.lock()) {
        s->trace("reply " + label + " " + cmd + " " +
                 (text.size() > 200 ? text.substr(0, 200) + "…" : text));
      }
      pending->send(text);
    };
    if (self->is_ui()) {
      send();
    } else {
      self->post(std::move(send));
    }
  };
}

gboolean GtkShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  Win* w = static_cast<Win*>(data);
  Impl* impl = w->impl;
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  pending->ui = std::this_thread::get_id();

  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !text::starts_with(uri, kPageOrigin)) {
    impl->trace("call refused from " + std::string(uri ? uri : "(no page)"));
    pending->send(reply_text(ipc::Reply::reject("calls are accepted only from Orvela's own pages")));
    return TRUE;
  }
  Result<ipc::Call> call = read_call(value);
  if (!call.ok()) {
    impl->trace("call " + w->label + " unreadable: " + call.error());
    pending->send(reply_text(ipc::Reply::reject(call.error())));
    return TRUE;
  }
  call.value().page = w->label;
  const std::string cmd = call.value().cmd;
  impl->trace("call " + w->label + " " + cmd);
  ipc::Responder respond = impl->responder(pending, w->label, cmd);
  InvokeHandler handler;
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    handler = impl->invoke;
  }
  if (!handler || !handler(std::move(call.value()), respond)) {
    respond(ipc::Reply::reject(ipc::not_found_text(cmd)));
  }
  return TRUE;
}

Result<ipc::Call> GtkShell::Impl::read_call(JSCValue* value) {
  if (!jsc_value_is_string(value)) return err("the call is not a JSON text");
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return err("the call could not be read");
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size > kMaxMessageBytes) {
    g_bytes_unref(bytes);
    return err("the call is larger than 16 MiB");
  }
  Result<json::Value> parsed = json::parse(std::string_view(data ? data : "", size));
  g_bytes_unref(bytes);
  if (!parsed.ok()) return err("the call is not valid JSON: " + parsed.error());
  const json::Value& v = parsed.value();
  if (!v.is_object()) return err("the call is not a JSON object");
  const json::Value* cmd = v.find("cmd");
  if (!cmd || !cmd->is_string() || cmd->as_string().empty()) {
    return err("the call names no command");
  }
  ipc::Call call;
  call.cmd = cmd->as_string();
  if (const json::Value* args = v.find("args"); args && !args->is_null()) {
    if (!args->is_object()) return err("the arguments of " + call.cmd + " are not an object");
    call.args = *args;
  }
  return call;
}

struct GtkShell::Impl::ScriptDone {
  std::function<void(Result<std::string>)> done;
};

void GtkShell::Impl::emit(const std::string& target, const std::string& event, const std::string& payload) {
  const std::string body = payload.empty() ? std::string("null") : payload;
  // The text becomes part of a script: only well-formed JSON goes in.
  if (!json::parse(body).ok()) {
    log_line("orvela: event " + event + " not sent: its payload is not valid JSON");
    return;
  }
  std::string script = "window.__orvelaDeliver && window.__orvelaDeliver({\"event\":" +
                       json_string(event) + ",\"payload\":" + body + "})";
  post([weak = weak_from_this(), target, script = std::move(script)] {
    if (auto self = weak.lock()) self->deliver(target, script);
  });
}

void GtkShell::Impl::deliver(const std::string& target, const std::string& script) {
  auto action = [script](WebKitWebView* view) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (!target.empty()) {
    if (Win* w = find(target)) page_action(*w, action);
    return;
  }
  const std::vector<std::string> labels = window_order;
  for (const std::string& label : labels) {
    if (Win* w = find(label)) page_action(*w, action);
  }
}

void GtkShell::Impl::page_action(Win& w, PageAction action) {
  if (w.loaded) {
    action(w.view);
    return;
  }
  w.pending.push_back(std::move(action));
  while (w.pending.size() > kMaxPendingPageActions) {
    w.pending.pop_front();
    log_line("orvela: window " + w.label + " has not loaded its page: an old event was dropped");
  }
}

void GtkShell::Impl::on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDone> d(static_cast<ScriptDone*>(data));
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                      result, &error);
  if (!v) {
    const std::string text = gerror_message(error, kMaxErrorBytes, "the script failed");
    if (error) g_error_free(error);
    d->done(err(text));
    return;
  }
  std::string out = "null";
  if (!jsc_value_is_undefined(v)) {
    if (char* j = jsc_value_to_json(v, 0)) {
      out = j;
      g_free(j);
    }
  }
  g_object_unref(v);
  d->done(out);
}

void GtkShell::Impl::run_page_script(const std::string& label, const std::string& body,
                     std::function<void(Result<std::string>)> done) {
  Win* w = find(label);
  if (!w) {
    done(err(not_found(label)));
    return;
  }
  page_action(*w, [body, done](WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(view, body.data(),
                                                   static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, &Impl::on_script_done,
                                                   new ScriptDone{done});
  });
}

void GtkShell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  std::shared_ptr<Impl> self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
  ServedAsset served;
  const char* raw = webkit_uri_scheme_request_get_uri(request);
  GUri* uri = raw ? g_uri_parse(raw, G_URI_FLAGS_NONE, nullptr) : nullptr;
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!self || !self->context || !host || std::string_view(host) != "app") {
    served.status = 404;
    served.mime = "text/plain";
    served.body = "not found";
  } else {
    served = serve_asset(*self->context, g_uri_get_path(uri));
  }
  if (uri) g_uri_unref(uri);
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served.mime.c_str());
  for (const auto& [name, value] : served.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

bool gpu_drawing_available(const char* libgl_always_software, const std::filesystem::path& dri_folder) {
  if (libgl_always_software) {
    for (const char* yes : {"1", "true", "yes", "y"}) {
      if (g_ascii_strcasecmp(libgl_always_software, yes) == 0) return false;
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, ec)) {
    if (text::starts_with(entry.path().filename().string(), "renderD") &&
        ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

Status GtkShell::Impl::make_web_context() {
  gpu_drawing = gpu_drawing_available(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri");
  if (!gpu_drawing) trace("pages drawn without the GPU (GL would draw in software)");
  WebKitWebsiteDataManager* data = nullptr;
  if (options.data_folder.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::filesystem::path base = options.data_folder / "webview";
    if (Status s = private_folder(base); !s.ok()) return s;
    const std::filesystem::path cache = base / "cache";
    if (Status s = private_folder(cache); !s.ok()) return s;
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(web_context, kScheme, &Impl::on_scheme_request,
                                         new std::weak_ptr<Impl>(weak_from_this()),
                                         &Impl::forget_weak);
  return {};
}

}  // namespace orvela::platform::linux_backend
