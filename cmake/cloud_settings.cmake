# Hosts the page's HTTP facility may reach besides 127.0.0.1. They are build settings so a
# release can name the real services; the defaults are placeholders under a reserved domain.
# Development and test hosts are deliberately not listed: every stand-in runs on 127.0.0.1,
# and a plain-HTTP host here would receive the user's bearer token in the clear.
set(TARNWICK_CLOUD_BASE_URL "https://cloud.tarnwick.example" CACHE STRING
    "Scheme and host of the cloud services")
set(TARNWICK_OBJECT_STORAGE_HOST "storage-*.tarnwick.example" CACHE STRING
    "Host pattern of the object-storage hosts: a fixed prefix, '*', then '.' and the cloud's domain")

if(NOT TARNWICK_CLOUD_BASE_URL MATCHES "^https?://[A-Za-z0-9.-]+(:[0-9]+)?/?$")
  message(FATAL_ERROR "TARNWICK_CLOUD_BASE_URL must be a scheme and host, got '${TARNWICK_CLOUD_BASE_URL}'")
endif()
# Exactly one '*', followed by a dot and a domain: 'storage.tarnwick.example*' would admit any host.
if(NOT TARNWICK_OBJECT_STORAGE_HOST MATCHES "^[A-Za-z0-9-]*\\*\\.[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "TARNWICK_OBJECT_STORAGE_HOST must be '<prefix>*.<domain>', got '${TARNWICK_OBJECT_STORAGE_HOST}'")
endif()
