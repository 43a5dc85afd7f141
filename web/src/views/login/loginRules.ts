// Rules of the sign-in form. The page checks a field when it loses focus (the
// agreement when it changes) and all of them on sign-in.
import type { FormRules } from '../../kit/components/formContext';

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;

export const loginRules: FormRules = {
  phone: [
    { required: true, message: '请输入手机号' },
    { pattern: PHONE_PATTERN, message: '手机号格式不正确' },
  ],
  captcha: [{ required: true, message: '请输入短信验证码' }],
  agree: [
    {
      validator: (_rule, value: unknown) => value === true,
      message: '请阅读并同意上述协议',
    },
  ],
};
