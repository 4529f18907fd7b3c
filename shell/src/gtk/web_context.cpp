#include "gtk/web_context.hpp"

#include <libsoup/soup.h>

#include <string_view>
#include <utility>

#include "shell/bridge.hpp"

namespace lav::shell::gtk {

namespace {

// A response of `body`'s bytes, copied.
WebKitURISchemeResponse* response_of(std::string_view body) {
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  return webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
}

}  // namespace

WebContext::WebContext(const EngineSetup& setup, MainLoopPosts& posts)
    : tables_(*setup.context.tables),
      media_origin_(setup.media_origin),
      media_scheme_(setup.media_scheme),
      posts_(posts),
      context_(ObjectRef<WebKitWebContext>::adopt(webkit_web_context_new())) {
  WebKitWebContext* context = context_.get();
  const std::string page_scheme(kPageScheme), media_scheme(kMediaScheme);
  webkit_web_context_register_uri_scheme(context, page_scheme.c_str(), serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(context, media_scheme.c_str(), serve_media, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, media_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, media_scheme.c_str());
  // The pages are written in Brazilian Portuguese and show dates as
  // DD/MM/YYYY: the web view's language follows them, not the machine's
  // locale, so its own date fields and messages agree with the pages.
  const gchar* const languages[] = {"pt-BR", nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  webkit_web_context_set_automation_allowed(context, setup.automation ? TRUE : FALSE);
}

// The stored pages, each answer under its policy.
void WebContext::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_stored_file(self->tables_, path ? path : "", self->media_origin_);
  if (!served) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "página não encontrada");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(WebKitURISchemeResponse) response = response_of(served->body);
  webkit_uri_scheme_response_set_content_type(response, std::string(served->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// The media scheme, for fetches; its answers come from the blocking pool
// and are finished on the main loop, the request held until then.
void WebContext::serve_media(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  MediaRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  r.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
  }
  // The reference goes on into the posted function, so it is released on
  // the main thread whether the answer is finished or, after the loop has
  // ended, dropped.
  auto held = ObjectRef<WebKitURISchemeRequest>::share(request);
  self->media_scheme_(std::move(r), [&posts = self->posts_, held = std::move(held)](MediaResponse answer) mutable {
    posts.post([request = std::move(held), answer = std::move(answer)] {
      g_autoptr(WebKitURISchemeResponse) response = response_of(answer.body());
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [n, v] : answer.headers) {
        if (g_ascii_strcasecmp(n.c_str(), "Content-Type") == 0)
          webkit_uri_scheme_response_set_content_type(response, v.c_str());
        soup_message_headers_append(headers, n.c_str(), v.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
      webkit_uri_scheme_request_finish_with_response(request.get(), response);
    });
  });
}

std::string page_address(const std::string& page) {
  std::string p = page;
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  return std::string(kPageOrigin) + "/" + p;
}

}  // namespace lav::shell::gtk
