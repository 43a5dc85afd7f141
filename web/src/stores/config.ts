// The front end's mirror of the shell's configuration record. Every front-end
// write of the configuration goes through here and sends the whole record.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { configApi } from '../api/config';
import { DEFAULT_SERVICE_VERSION, httpClient } from '../api/httpClient';
import type { AppConfig } from '../api/types';
import { errorText } from '../utils/errors';

/** The record without the members that must never reach a log line. */
function loggable(config: AppConfig): Partial<AppConfig> {
  // systemFingerprint is the key material of the token cipher.
  const { token: _token, refreshToken: _refresh, systemFingerprint: _fingerprint, ...rest } = config;
  return rest;
}

export const useConfigStore = defineStore('config', () => {
  const config = ref<AppConfig | null>(null);
  const loading = ref(false);
  const error = ref<string | null>(null);
  const isDeviceVerified = ref(false);
  const deviceId = computed(() => config.value?.deviceId ?? '');

  let pendingLoad: Promise<void> | null = null;

  async function runLoad(): Promise<void> {
    loading.value = true;
    error.value = null;
    try {
      const record = await configApi.getConfig();
      config.value = record;
      console.log('配置加载成功：', loggable(record));
    } catch (failure) {
      error.value = errorText(failure);
      console.error('加载配置失败：', error.value);
    } finally {
      loading.value = false;
    }
  }

  /** Loads the record; a load already running is not started again. Never rejects. */
  function loadConfig(): Promise<void> {
    if (pendingLoad) return pendingLoad;
    pendingLoad = runLoad().finally(() => {
      pendingLoad = null;
    });
    return pendingLoad;
  }

  /** Merges `partial` over the record and saves the whole record; rejects with the shell's text. */
  async function updateConfig(partial: Partial<AppConfig>): Promise<void> {
    if (!config.value) return;
    const next: AppConfig = { ...config.value, ...partial };
    try {
      await configApi.updateConfig(next);
    } catch (failure) {
      console.error('更新配置失败：', failure);
      throw failure;
    }
    config.value = next;
    if ('serviceVersion' in partial) {
      const value = partial.serviceVersion;
      if (typeof value === 'string' && value !== '') {
        httpClient.setDefaultHeader('service-version', value);
        console.log('已更新 service-version:', value);
      } else {
        httpClient.setDefaultHeader('service-version', DEFAULT_SERVICE_VERSION);
        console.log('已恢复 service-version 为默认值:', DEFAULT_SERVICE_VERSION);
      }
    }
  }

  /** Creates the device identifier and reloads the record. */
  async function initDeviceId(): Promise<string> {
    let id: string;
    try {
      id = await configApi.initDeviceId();
    } catch (failure) {
      console.error('初始化设备ID失败：', errorText(failure));
      throw failure;
    }
    console.log('设备ID初始化成功：', id);
    try {
      config.value = await configApi.getConfig();
    } catch (failure) {
      console.warn('初始化后刷新配置失败，使用本地设备ID：', failure);
      if (config.value) config.value = { ...config.value, deviceId: id };
    }
    isDeviceVerified.value = true;
    return id;
  }

  /** Checks the stored device identifier; reloads the record when it holds. */
  async function verifyDeviceId(): Promise<boolean> {
    let verified: boolean;
    try {
      verified = await configApi.verifyDeviceId();
    } catch (failure) {
      console.error('验证设备ID失败：', failure);
      isDeviceVerified.value = false;
      throw failure;
    }
    console.log('设备ID验证结果：', verified);
    isDeviceVerified.value = verified;
    if (verified) {
      try {
        config.value = await configApi.getConfig();
      } catch (failure) {
        console.warn('验证后刷新配置失败：', failure);
      }
    }
    return verified;
  }

  return { config, loading, error, isDeviceVerified, deviceId, loadConfig, updateConfig, initDeviceId, verifyDeviceId };
});
